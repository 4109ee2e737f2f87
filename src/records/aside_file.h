// aside_file.h - a file written aside and put in place whole.
//
// A file that a run replaces (its listing, its results) is written as a new
// file in the directory of the one it replaces, without a name where the
// file system allows it (O_TMPFILE), and put in place by rename once the
// run has written it whole. Until then the old file stays as it was, or
// absent; a run that ends earlier, however it ends, leaves nothing behind:
// an unnamed file goes with the process, and a named one (where the file
// system refuses unnamed ones) is removed by the exit step or, for the
// signals whose default action would end the process unreported, by a
// handler of its own (guard_named_aside_files).
//
// Thread: walk only, except discard_aside_files(), which a signal handler
// may run.
#ifndef VARNABY_RECORDS_ASIDE_FILE_H_
#define VARNABY_RECORDS_ASIDE_FILE_H_

#include "records/system_errno.h"

namespace records {

// The files of a run that are written aside, one slot each.
enum class AsideSlot { listing = 0, results = 1 };

// What becomes of a symbolic link under the name that is replaced.
enum class NameLink {
  replaced,  // the link itself is replaced by the new file
  followed,  // the file it names is replaced; the link stays
};

// Creates, for `slot`, the new file that is to replace `name` (relative to
// the working directory), open for reading and writing on a descriptor past
// the standard ones and closed on exec, in `fd`. The file gets the owner
// (where the process may give it) and the permission bits of the regular
// file it replaces, else those that open(O_CREAT, 0666) gives under the
// umask. Fails with the system's refusal when no file can be made in that
// directory (or, for a followed link, with ELOOP or ENAMETOOLONG).
Errno open_aside(AsideSlot slot, const char* name, NameLink link, int& fd);

// True when some open aside file has a name (the file system refused an
// unnamed one), which a run that ends must remove.
bool aside_file_named();

// Makes sure that no named aside file outlives the process when a signal
// whose default action ends it unreported (SIGPIPE, SIGHUP, SIGALRM,
// SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF) comes: a handler removes
// them and the process then ends by that default action. Only while some
// aside file is named, and only for a signal that is not ignored; once per
// process. Call after the listing is made (its own SIGHUP action is gone).
void guard_named_aside_files();

// Puts every open aside file in place, with every signal that can be held
// held back meanwhile: an unnamed one is linked under a temporary name in
// its directory, then renamed over the name it replaces, as a named one is.
// On failure `failed` is the slot that could not be put in place, and the
// files not yet put in place stay aside (the exit step removes them).
Errno put_aside_files_in_place(AsideSlot& failed);

// Removes the named aside files (nothing for unnamed ones) and forgets
// every slot. Safe in a signal handler: part of the exit step.
void discard_aside_files();

}  // namespace records

#endif  // VARNABY_RECORDS_ASIDE_FILE_H_
