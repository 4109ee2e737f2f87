// line_file_opening.h - how a line file is opened, shared by the walk's
// channel table and the read-ahead thread.
//
// Thread: either. Neither function touches any state beyond its arguments
// and errno, so the walk and the read-ahead call them at once.
#ifndef VARNABY_RECORDS_LINE_FILE_OPENING_H_
#define VARNABY_RECORDS_LINE_FILE_OPENING_H_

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

}  // namespace records

#endif  // VARNABY_RECORDS_LINE_FILE_OPENING_H_
