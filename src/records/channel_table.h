// channel_table.h - the open line files, found by channel number.
//
// Internal to the records layer: the reader, the writer and the opening of
// files share this table; the layers above use line_file.h only.
//
// Thread: walk only. Every function and global here, and in
// channel_table.cc and record_writer.cc, and the channel functions of
// record_reader.cc, are the walk's; neither the read-ahead thread nor a
// scanning worker touches any of them (a worker reads its own LineFile,
// line_reading.h).
#ifndef VARNABY_RECORDS_CHANNEL_TABLE_H_
#define VARNABY_RECORDS_CHANNEL_TABLE_H_

#include <cstdint>

#include "frame/error_table.h"
#include "records/fixed_field.h"
#include "records/line_buffer.h"
#include "records/line_file.h"
#include "records/line_reading.h"
#include "records/path_name.h"
#include "records/system_errno.h"

namespace records {

// The program has at most three line files open at once: during the walk
// the listing (put on its channel again by the refill of a listing longer
// than the table), the results file and one log. The descriptor of the
// run's own listing, from which the listing's channel is copied, is held
// outside this table (run_driver.cc).
inline constexpr int kChannelSlots = 3;

// The open line file of `channel`: standard output, always open, or one
// of the table's slots; nullptr when the channel is not open.
LineFile* find_open(int32_t channel);

// The open file that records are read from: any but standard output.
inline LineFile* find_open_for_reading(int32_t channel) {
  return channel == kStandardOutput ? nullptr : find_open(channel);
}

// Stops holding back the records of `file`, if it holds them, first
// writing them when `write` (record_writer.cc).
void release_held_records(const LineFile& file, bool write);

// Ends the run with the report of `number` for `file`, showing the system
// error `err` unless it is 0.
[[noreturn]] void fail(frame::ErrorNumber number, const LineFile& file,
                       Errno err);

}  // namespace records

#endif  // VARNABY_RECORDS_CHANNEL_TABLE_H_
