// bytes_ahead.h - asking the system to read the first bytes of many files
// into the page cache at once, so that a cold disk is handed them together.
//
// Thread: read-ahead only. Both functions and all their state (the ring
// and its discard buffer) are the read-ahead thread's.
#ifndef VARNABY_RECORDS_BYTES_AHEAD_H_
#define VARNABY_RECORDS_BYTES_AHEAD_H_

#include <sys/types.h>

namespace records {

// Asks for the first `length` bytes of the file open on `fd` (a regular
// file) to be read into the page cache. True when the request is held
// until send_bytes_asked(): `fd` must stay open until then.
bool ask_for_bytes(int fd, off_t length);

// Sends the requests held, and returns at once: the reads go on without
// the caller, and the descriptors may be closed. Nothing asked is held
// after it.
void send_bytes_asked();

}  // namespace records

#endif  // VARNABY_RECORDS_BYTES_AHEAD_H_
