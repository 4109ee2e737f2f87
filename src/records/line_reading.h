// line_reading.h - a line file as an object, and reading records from it.
//
// The channels (line_file.h) keep their files in a table; a scanning
// worker keeps its own log in a LineFile of its own (log_reader.h). Both
// read through the functions here, so a record, the bulk skip to a
// keyword and a step back are one code for either.
//
// Thread: whichever owns the LineFile. The functions touch nothing but the
// file given to them (and a count of reads that waited, line_buffer.h).
#ifndef VARNABY_RECORDS_LINE_READING_H_
#define VARNABY_RECORDS_LINE_READING_H_

#include <sys/stat.h>

#include <cstdint>

#include "records/fixed_field.h"
#include "records/line_buffer.h"
#include "records/line_file.h"
#include "records/path_name.h"
#include "records/record_format.h"
#include "records/system_errno.h"

namespace records {

struct LineFile {
  int32_t channel = 0;
  bool open = false;
  int fd = -1;
  bool read_only = false;              // opened for reading only: writes fail
  bool seekable = false;               // a regular file: can step back
  bool at_end = false;                 // the last read found no record
  bool truncate_pending = false;       // the first record written cuts the file
  bool end_mark_ends = true;           // a record of 0x1A alone is the end
  bool discards = false;               // no file: records written go nowhere
  bool shows_standard_output = false;  // reported as standard output
  int64_t written = 0;                 // bytes written since opening
  PathName path;
  LineBuffer buffer;
};

// True when records of the file open on `fd`, whose status is `st`, can be
// read again by stepping back: not a FIFO, a socket, a terminal or a file
// that no name links any more. Only a character device can be a terminal:
// no other file is asked.
bool can_step_back(const struct stat& st, int fd);

// Marks `file` open on `fd` for reading (and writing unless `read_only`)
// from its start, with what its status `st` says; its buffer must be
// attached. A regular file is cut at its first record written.
void start_line_file(LineFile& file, int fd, bool read_only,
                     const struct stat& st);

namespace detail {
ReadStatus read_into(LineFile& file, FieldRef target, int32_t* length);
ReadStatus read_into_containing(LineFile& file, FieldRef target,
                                TextPiece pattern);
}  // namespace detail

// As read_record() and read_record_containing() of line_file.h, on `file`.
template <int32_t W>
ReadStatus read_record(LineFile& file, FixedField<W>& target,
                       int32_t* length = nullptr) {
  static_assert(W <= kMaxReadWidth, "a field wider than the widest read");
  return detail::read_into(file, target.ref(), length);
}

template <int32_t W>
ReadStatus read_record_containing(LineFile& file, FixedField<W>& target,
                                  TextPiece pattern) {
  static_assert(W <= kMaxReadWidth, "a field wider than the widest read");
  return detail::read_into_containing(file, target.ref(), pattern);
}

// The line file open on `channel` (channel_table.cc), for a caller that
// reads it through the functions here. REQUIRES: it is open, and is not
// standard output.
LineFile& channel_file(int32_t channel);

// Moves back one record, as step_back() of line_file.h does, but returns
// what stopped it instead of ending the run: ESPIPE for a file that cannot
// step back, or the error of the read back.
[[nodiscard]] Errno step_back(LineFile& file);

}  // namespace records

#endif  // VARNABY_RECORDS_LINE_READING_H_
