// read_ahead.h - asking the system to read a file before it is opened for
// good, so that the reads of many small files overlap on a cold disk.
#ifndef VARNABY_RECORDS_READ_AHEAD_H_
#define VARNABY_RECORDS_READ_AHEAD_H_

#include <cstdint>

#include "records/fixed_field.h"

namespace records {

// When `name` (leading and trailing blanks dropped, relative to the working
// directory) is a regular file, asks the system to read its first buffer
// into the page cache and returns at once. Anything else (no such file, a
// FIFO, a device, a socket, a refusal) is left alone: this is only a hint,
// and whoever opens the file later meets whatever is wrong with it. At most
// one descriptor is open during the call, none after it.
void read_ahead_file(TextPiece name);

// How many reads of a line file so far found their bytes outside the page
// cache and had to wait for the disk. Reading ahead pays only while this
// grows: a warm cache holds every log already.
int64_t reads_waited_for();

}  // namespace records

#endif  // VARNABY_RECORDS_READ_AHEAD_H_
