// line_file_opening.h - how a line file is opened, shared by the walk's
// channel table and the read-ahead thread.
//
// Thread: either. Neither function touches any state beyond its arguments
// and errno, so the walk and the read-ahead call them at once.
#ifndef VARNABY_RECORDS_LINE_FILE_OPENING_H_
#define VARNABY_RECORDS_LINE_FILE_OPENING_H_

#include <sys/stat.h>

#include "records/system_errno.h"

namespace records {

// open(2) of `path` with `flags` (and mode 0666 when they create), made
// again when a signal interrupts it; `fd` receives the descriptor.
Errno open_retrying(const char* path, int flags, int& fd);

// Opens the file at `name` as a line file is opened: for reading and
// writing (for reading only when it is a FIFO log, `fifo`), with the
// flags `extra` besides (O_CREAT, O_NONBLOCK or 0); refused that, for
// reading only, which `read_only` then tells. The descriptor is not
// inherited and never becomes a controlling terminal.
Errno open_as_line_file(const char* name, bool fifo, int extra, int& fd,
                        bool& read_only);

// As open_as_line_file(); `first` receives what the open for reading and
// writing met, before any retry for reading only.
Errno open_as_line_file(const char* name, bool fifo, int extra, int& fd,
                        bool& read_only, Errno& first);

// Opens the file at `name`, which was just found to be the regular file
// `looked_at`, as a line file is opened, without blocking (in case another
// process holds a lease on it; a read of a regular file ignores the flag).
// The descriptor is then asked its own status, into `opened`, and kept only
// when it is that very file (device and inode) and regular: a name renamed
// to anything else in between (a FIFO, a device) is closed unread. Returns
// the descriptor, or -1 when it was not opened (`refused` then tells) or
// not kept; the caller then leaves the name to be met the ordinary way.
int open_regular_as_looked_at(const char* name, const struct stat& looked_at,
                              struct stat& opened, bool& read_only,
                              bool& refused);

// As open_regular_as_looked_at(), for a name that a listing showed to be a
// regular file, not looked at since: the open comes first, and the
// descriptor is kept only when its status, into `opened`, is a regular
// file's. A FIFO or a device put under the name since is opened without
// waiting and closed unread. Returns the descriptor, or -1; `refused` then
// tells that the open was refused with the name in place: anything but a
// name that leads to no file (no such file, a path through no directory,
// too many links, too long).
int open_listed_regular(const char* name, struct stat& opened, bool& read_only,
                        bool& refused);

}  // namespace records

#endif  // VARNABY_RECORDS_LINE_FILE_OPENING_H_
