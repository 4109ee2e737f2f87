// The reading half of line_file.h: records one at a time, the bulk skip to
// a keyword, and stepping back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame/error_table.h"
#include "records/byte_search.h"
#include "records/channel_table.h"
#include "records/line_file.h"
#include "records/line_reading.h"
#include "records/record_format.h"
#include "records/require.h"

namespace records {
namespace {

using frame::ErrorNumber;

// After a read: the read failed, found the end, or gave a record.
ReadStatus status_after_read(const LineFile& file, Errno err) {
  if (err.failed()) return ReadStatus::failed;
  return file.at_end ? ReadStatus::end : ReadStatus::ok;
}

// Fills `target` from the line `bytes` (its line feed already removed) and
// advances past it; the end-of-file mark ends the file instead.
void take_record(LineFile& file, FieldRef target, int32_t* length,
                 TextPiece bytes, bool head_taken) {
  if (!head_taken) {
    bytes = record_of_line(bytes);
    if (file.end_mark_ends && is_end_of_file_record(bytes)) {
      file.at_end = true;
      return;
    }
    assign_text(target, bytes);
  }
  file.at_end = false;
  if (length != nullptr) {
    *length = head_taken
                  ? target.width
                  : static_cast<int32_t>(std::min(
                        bytes.size(), static_cast<size_t>(target.width)));
  }
}

// Reads the next record into `target`, or finds the end (file.at_end). On
// a failure the position stays on the record's start.
Errno read_next(LineFile& file, FieldRef target, int32_t* length) {
  if (file.at_end) return kSucceeded;
  LineBuffer& buffer = file.buffer;
  const int64_t record_start = buffer.position();
  bool head_taken = false;  // a long record's head is already in target
  size_t searched = 0;      // bytes after the position known to hold no LF
  for (;;) {
    const TextPiece pending = buffer.pending();
    const void* lf = std::memchr(pending.data() + searched, kLineFeed,
                                 pending.size() - searched);
    if (lf != nullptr) {
      const auto n =
          static_cast<size_t>(static_cast<const char*>(lf) - pending.data());
      buffer.consume(n + 1);
      take_record(file, target, length, pending.substr(0, n), head_taken);
      return kSucceeded;
    }
    searched = pending.size();
    if (buffer.full()) {
      // No line feed in a whole buffer: keep what the field can hold and
      // skip the rest of the record, so the buffer never grows.
      if (!head_taken) assign_text(target, pending);
      head_taken = true;
      buffer.consume(pending.size());
      searched = 0;
    }
    size_t got;
    if (const Errno err = buffer.fill(file.fd, file.seekable, got);
        err.failed()) {
      buffer.reset_to(record_start);
      return err;
    }
    if (got > 0) continue;
    // The end of the file: a final line without LF is a record all the same.
    const TextPiece rest = buffer.pending();
    if (rest.empty() && !head_taken) {
      file.at_end = true;
      return kSucceeded;
    }
    buffer.consume(rest.size());
    take_record(file, target, length, rest, head_taken);
    return kSucceeded;
  }
}

// Moves the position over whole buffered records, without copying them, as
// long as none can hold `pattern` or be the end-of-file mark. Stops at the
// record that might, at a record longer than the buffer, or at the end of
// the file: the next record is then read the plain way. On a failure the
// position stays on a record start.
Errno skip_to_candidate(LineFile& file, TextPiece pattern) {
  LineBuffer& buffer = file.buffer;
  for (;;) {
    const TextPiece pending = buffer.pending();
    const size_t at = find_pattern_or_mark(pending, pattern);
    if (at < pending.size()) {
      // Start at the record that holds the find; those before hold none.
      const size_t lf = last_line_feed(pending.substr(0, at));
      buffer.consume(lf == TextPiece::npos ? 0 : lf + 1);
      return kSucceeded;
    }
    const size_t last_lf = last_line_feed(pending);
    if (last_lf != TextPiece::npos) {
      buffer.consume(last_lf + 1);
    } else if (buffer.full()) {
      return kSucceeded;  // the plain read skips the rest of a long record
    }
    size_t got;
    if (const Errno err = buffer.fill(file.fd, file.seekable, got);
        err.failed()) {
      return err;
    }
    if (got == 0) return kSucceeded;  // what is left is at most a final line
  }
}

// Reads on until a record that holds `pattern`, or the end.
Errno read_until_match(LineFile& file, FieldRef target, TextPiece pattern) {
  while (!file.at_end) {
    Errno err = skip_to_candidate(file, pattern);
    int32_t length = 0;
    if (!err.failed()) err = read_next(file, target, &length);
    if (err.failed() || file.at_end) return err;
    const TextPiece record(target.data, static_cast<size_t>(length));
    if (record.find(pattern) != TextPiece::npos) return kSucceeded;
  }
  return kSucceeded;
}

// Moves the position to the start of the record before the one that ends
// there, reading back through the file as far as that takes; to the start
// of the file when that record is the first. Every record takes at least
// one byte, so the position alone tells how many records lie before it.
Errno step_over_previous_record(LineFile& file) {
  LineBuffer& buffer = file.buffer;
  // The byte before the position ends the record we stand after.
  const int64_t skipped = buffer.position() - 1;
  if (buffer.find_last_lf_before(skipped)) return kSucceeded;
  int64_t limit = std::min(buffer.origin(), skipped);
  while (limit > 0) {
    if (const Errno err = buffer.load_before(file.fd, limit); err.failed()) {
      return err;
    }
    if (buffer.find_last_lf_before(limit)) return kSucceeded;
    limit = buffer.origin();
  }
  buffer.reset_to(0);
  return kSucceeded;
}

// The file that records are read from: a read from a closed channel would
// pass for a failed read of a file that was never opened.
LineFile& file_to_read(int32_t channel) {
  LineFile* const file = find_open_for_reading(channel);
  require(file != nullptr, "records are read from an open channel");
  return *file;
}

}  // namespace

bool can_step_back(const struct stat& st, int fd) {
  return st.st_nlink >= 1 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) &&
         !(S_ISCHR(st.st_mode) && ::isatty(fd) != 0);
}

void start_line_file(LineFile& file, int fd, bool read_only,
                     const struct stat& st) {
  file.open = true;
  file.fd = fd;
  file.read_only = read_only;
  file.seekable = can_step_back(st, fd);
  file.truncate_pending = file.seekable;
  file.end_mark_ends = true;
  file.discards = false;
  file.shows_standard_output = false;
  file.at_end = false;
  file.written = 0;
  file.buffer.clear();  // the buffer may have held another file
}

Errno step_back(LineFile& file) {
  if (file.at_end) {
    file.at_end = false;
    return kSucceeded;
  }
  if (file.buffer.position() == 0) return kSucceeded;  // no record before
  if (!file.seekable) return Errno(ESPIPE);
  return step_over_previous_record(file);
}

namespace detail {

ReadStatus read_into(LineFile& file, FieldRef target, int32_t* length) {
  return status_after_read(file, read_next(file, target, length));
}

ReadStatus read_into_containing(LineFile& file, FieldRef target,
                                TextPiece pattern) {
  // The bulk skip compares only the pattern's bytes: a trailing blank would
  // match the padding of a short record, which the skip never sees.
  require(!pattern.empty() && pattern.back() != ' ',
          "a search pattern is not empty and does not end in a blank");
  return status_after_read(file, read_until_match(file, target, pattern));
}

ReadStatus read_into(int32_t channel, FieldRef target, int32_t* length) {
  return read_into(file_to_read(channel), target, length);
}

ReadStatus read_into_containing(int32_t channel, FieldRef target,
                                TextPiece pattern) {
  return read_into_containing(file_to_read(channel), target, pattern);
}

}  // namespace detail

void step_back(int32_t channel) {
  LineFile& file = file_to_read(channel);
  if (const Errno err = step_back(file); err.failed()) {
    fail(ErrorNumber::backspace_error, file, err);
  }
}

}  // namespace records
