// line_file.h - files read and written one record (line) at a time.
//
// Every file the program reads or writes a record at a time goes through a
// channel number; standard output is the channel kStandardOutput and is
// always open. (The listing is written by the shell, not through a channel;
// the run reads it back through one, from its descriptor: open_line_file_on.
// The read-ahead finds and opens the coming logs on a thread of its own,
// and file_exists() and open_line_file() take what it found: read_ahead.h.)
// A record is the bytes up to a line feed (record_format.h). Only reading
// reports a failure to its caller; every other failure ends the run through
// frame::report_failure().
//
// Opening, closing and the questions are in channel_table.cc, reading and
// stepping back in record_reader.cc, writing in record_writer.cc.
#ifndef VARNABY_RECORDS_LINE_FILE_H_
#define VARNABY_RECORDS_LINE_FILE_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/error_table.h"
#include "records/fixed_field.h"
#include "records/record_format.h"

namespace records {

inline constexpr int32_t kResultsChannel = 1;
inline constexpr int32_t kLogChannel = 2;
inline constexpr int32_t kListingChannel = 50;
// Also its report number in failure messages.
inline constexpr int32_t kStandardOutput = -1;
// How standard output is named in failure messages.
inline constexpr TextPiece kStandardOutputName = "standard output";

enum class OpenMode { create_if_missing, must_exist };
enum class ReadStatus { ok, end, failed };

// One item of a record list: a text piece, or a break that ends a record.
struct OutputItem {
  // Implicit on purpose: a record list reads as a list of its texts.
  OutputItem(TextPiece piece) : text(piece) {}  // NOLINT
  template <size_t N>
  OutputItem(const char (&literal)[N]) : text(literal, N - 1) {}  // NOLINT
  TextPiece text;
  bool record_break = false;
};
inline const OutputItem kRecordBreak = [] {
  OutputItem item{TextPiece{}};
  item.record_break = true;
  return item;
}();

// Opening and closing -------------------------------------------------------

// Puts /dev/null on descriptor 0 or 2 when the caller left it closed, so
// that no file the program opens gets one of them and a report never lands
// in a file of ours; where /dev/null cannot be opened, a descriptor on
// which every read and write fails. Call once at start.
void reserve_standard_descriptors();

// Opens the file named by `name` (leading and trailing blanks dropped,
// relative to the working directory) on `channel`. Ends the run on failure.
// A file that can only be opened for reading is opened so; the first write
// to it then ends the run.
void open_line_file(int32_t channel, TextPiece name, OpenMode mode);
// Reads the file open on `fd` from its start on `channel`, under `name`
// (resolved as above) in failure messages. The channel gets a duplicate of
// `fd`, so closing it leaves `fd` open, and opening it again reads from the
// start once more. Its records end only at the end of the file: a record of
// 0x1A alone is read like any other. Ends the run on failure.
void open_line_file_on(int32_t channel, int fd, TextPiece name);
// Writes the records of `channel` to `fd`, which the channel takes over and
// closes: a new, empty file (written aside, aside_file.h) under `name`
// (resolved as above) in failure messages, or, with `name`
// kStandardOutputName, a copy of standard output, which is never cut. Ends
// the run on failure.
void open_line_file_for_writing_on(int32_t channel, int fd, TextPiece name);
// Opens `channel` on no file: the records written to it go nowhere.
void open_discarding_line_file(int32_t channel);

// Takes an exclusive lock on the file open on `channel`, held until it is
// closed. When another process holds one, writes `waiting_note` as a line on
// standard error and waits for it. A file system that has no locks leaves
// the file unlocked; any other failure ends the run.
void lock_line_file(int32_t channel, TextPiece waiting_note);

// Ends the run with the report of `number` for the file `name` (resolved as
// above) on `channel`, with the system's line for `err` unless it is 0.
[[noreturn]] void report_file_failure(frame::ErrorNumber number,
                                      int32_t channel, TextPiece name, int err);

void close_line_file(int32_t channel);  // Does nothing if not open.
void close_all_line_files();            // Leaves standard output open.

// Questions -----------------------------------------------------------------

// True when the named file exists and is not a directory (links followed).
// What the read-ahead found for the name is taken instead of asking again.
bool file_exists(TextPiece name);
// The status that file_exists() took for the file it last found (from the
// read-ahead, or its own stat): no second system call for the rows' time
// and size. Meaningful only after a call that returned true.
const struct stat& found_file_status();
// Takes `status`, the regular file that another thread found at `name`
// just before its open was refused, as what file_exists() found: the walk
// then opens the name as it would after its own check, and meets the
// refusal itself.
void take_found_status(TextPiece name, const struct stat& status);
bool channel_is_open(int32_t channel);

// Records -------------------------------------------------------------------

namespace detail {
// read_record() and read_record_containing() once the width is known to fit.
ReadStatus read_into(int32_t channel, FieldRef target, int32_t* length);
ReadStatus read_into_containing(int32_t channel, FieldRef target,
                                TextPiece pattern);
}  // namespace detail

// Records are read from a channel that is open and is not standard output;
// anything else is a broken requirement.

// Copies the next record into `target`, cut or blank-padded to its width.
// `end` at the end of the file or at a record holding only 0x1A (unless
// opened by open_line_file_on()); `failed`
// on a read error. When `length` is given it receives the number of the
// record's bytes in `target` (the rest of `target` is padding). A field
// wider than kMaxReadWidth does not compile: a long record's head is taken
// from one full read buffer (line_buffer.h), which holds no wider field.
template <int32_t W>
ReadStatus read_record(int32_t channel, FixedField<W>& target,
                       int32_t* length = nullptr) {
  static_assert(W <= kMaxReadWidth, "a field wider than the widest read");
  return detail::read_into(channel, target.ref(), length);
}

// Reads on until a record whose first W bytes contain `pattern` and copies
// that record into `target`, as read_record() would; the records passed
// over are read and counted as if read one by one. `pattern` must be
// non-empty and must not end in a blank.
template <int32_t W>
ReadStatus read_record_containing(int32_t channel, FixedField<W>& target,
                                  TextPiece pattern) {
  static_assert(W <= kMaxReadWidth, "a field wider than the widest read");
  return detail::read_into_containing(channel, target.ref(), pattern);
}

// Moves back one record. After `end` the first step only clears the end of
// file; at the start of the file it stays there.
void step_back(int32_t channel);

// The most items one call of write_record() takes.
inline constexpr size_t kMaxRecordItems = 15;

namespace detail {
// write_record() once its list is known to fit.
void write_items(int32_t channel, std::span<const OutputItem> items);
}  // namespace detail

// Holds back the records written to `channel`, a file written aside that no
// one reads before the run completes: they go to the system together, a
// buffer at a time, and before anything else is written (a record on
// another channel, a note, a report: write_held_records()), so that a write
// that fails ends the run where it would have if each record went at once.
// One channel at a time; closing it writes them, closing every file drops
// them (the run ends without its files then). REQUIRES: `channel` is open.
void hold_back_records(int32_t channel);

// Writes the records held back, if any, as write_record() would have; ends
// the run on failure.
void write_held_records();

// Writes the items as records: a break ends one record and starts the next.
// `channel` must be open: a write to a closed one is a broken requirement.
// Each record goes to the system in one write, unless held back. The first
// record written to a file opened by open_line_file() cuts off whatever
// followed it. Takes a braced list, so that its length is checked when it is
// compiled.
template <size_t N>
void write_record(int32_t channel, const OutputItem (&items)[N]) {
  static_assert(N <= kMaxRecordItems, "more items than one write takes");
  detail::write_items(channel, items);
}

}  // namespace records

#endif  // VARNABY_RECORDS_LINE_FILE_H_
