// read_ahead.h - the logs that come next in the walk, found and opened by
// a thread of its own while the walk examines one, and on a cold disk
// asked to be read, so that their system calls and disk reads overlap the
// walk's own work.
//
// Thread: walk only, every function here but the hook for tests. The walk
// hands names to the thread and takes what it found through a ring of
// slots, one producer and one consumer (read_ahead.cc); the thread runs
// read_ahead.cc's thread functions, bytes_ahead.h and
// line_file_opening.h, and nothing else of this library.
#ifndef VARNABY_RECORDS_READ_AHEAD_H_
#define VARNABY_RECORDS_READ_AHEAD_H_

#include <sys/stat.h>

#include <cstdint>

#include "records/fixed_field.h"
#include "records/path_name.h"

namespace records {

// How many names the read-ahead holds at once: the most descriptors it
// keeps open, and how far it can run ahead of the walk.
inline constexpr int kReadAheadSlots = 32;

enum class AheadStatus {
  taken,        // handed to the read-ahead
  full,         // every slot holds a name: ask again after the walk moved on
  unavailable,  // no name can be taken, now or later
};

// Hands `name` (resolved as the walk resolves it) to the read-ahead
// thread, started at the first call. The thread opens the file as the walk
// would when it is a regular file, and makes sure that what it opened is
// the very file it looked at; when `fetch_bytes`, it also asks the system
// to read the file's first buffer. Anything else (no such file, a FIFO, a
// device, a socket, a directory, a refusal) is left to the walk, which
// meets it as it would have: only a name found to be a regular file is
// opened here, and nothing but that very file is ever read or handed over,
// whatever the name names when (one renamed in between is closed unread).
// A name that cannot be resolved is passed over.
// Unavailable when the thread cannot be started or the process may not
// hold its descriptors beside its own.
AheadStatus read_ahead_file(TextPiece name, bool fetch_bytes);

// What the read-ahead opened for the file at `path`: the descriptor, open
// on a regular file, and that file's status. `read_only` says it was
// opened for reading only.
struct FoundAhead {
  struct stat status;
  int fd = -1;
  bool read_only = false;
};

// Takes what the read-ahead found for `path`, which the caller owns from
// then on; the names handed over before it are given up, their
// descriptors closed. False when the read-ahead opened nothing for `path`
// (the walk then looks at the name itself, as it does without a
// read-ahead); nothing is given up when `path` is not among the names
// held.
bool take_found_ahead(const PathName& path, FoundAhead& found);

// Gives up every name held, closing what was opened for them. The walk
// calls it when it waited on a file that may wait without end (a FIFO, a
// terminal): the files found before may have changed since.
void forget_read_ahead();

// Gives up every name held, as forget_read_ahead() does, and takes no more
// from then on. The walk calls it when the system refused it a descriptor:
// the read-ahead's may be the ones missing. True when the read-ahead was
// running, so that asking again may succeed.
bool stop_read_ahead();

// For tests: `hook` runs on the read-ahead thread after it found a regular
// file at `name` and before it opens it, so that a test can change the
// name meanwhile or fault in the thread; nullptr runs nothing. The program
// never sets one. Thread: any.
void set_read_ahead_hook_for_testing(void (*hook)(const char* name));

}  // namespace records

#endif  // VARNABY_RECORDS_READ_AHEAD_H_
