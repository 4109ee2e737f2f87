// record_format.h - what a record is, byte by byte.
//
// A record is the bytes up to a line feed; a final line without one is a
// record all the same. A carriage return just before the line feed is not
// part of the record. A record holding only the end-of-file mark ends a
// file opened by its name (a log) early; the run's own listing reads it as
// a record (open_line_file_on() in line_file.h). Records are written with a
// line feed alone.
#ifndef VARNABY_RECORDS_RECORD_FORMAT_H_
#define VARNABY_RECORDS_RECORD_FORMAT_H_

#include <string.h>

#include <cstddef>
#include <cstdint>

#include "records/fixed_field.h"

namespace records {

inline constexpr char kLineFeed = '\n';
inline constexpr char kCarriageReturn = '\r';
// The byte that, alone on a line, ends a log early.
inline constexpr char kEndOfFileMark = '\x1A';
// The widest field a record is read into: a line of the listing, which
// holds the "ls -l" columns, a whole file name (255 bytes), " -> " and a
// link's whole target (4096 bytes). The fuzz build narrows it to the log's
// line, so that its small read buffer still holds the widest field.
#ifndef VARNABY_MAX_READ_WIDTH
#define VARNABY_MAX_READ_WIDTH 4864
#endif
inline constexpr int32_t kMaxReadWidth = VARNABY_MAX_READ_WIDTH;

// The record held by `line`, the bytes before its line feed.
constexpr TextPiece record_of_line(TextPiece line) {
  if (!line.empty() && line.back() == kCarriageReturn) line.remove_suffix(1);
  return line;
}

constexpr bool is_end_of_file_record(TextPiece record) {
  return record.size() == 1 && record.front() == kEndOfFileMark;
}

// The offset of the last line feed in `text`, TextPiece::npos when it holds
// none. memrchr, not rfind: the search backwards runs over whole buffers
// when a record is long, and memrchr takes them a word at a time.
inline size_t last_line_feed(TextPiece text) {
  if (text.empty()) return TextPiece::npos;
  const void* lf = ::memrchr(text.data(), kLineFeed, text.size());
  return lf == nullptr
             ? TextPiece::npos
             : static_cast<size_t>(static_cast<const char*>(lf) - text.data());
}

}  // namespace records

#endif  // VARNABY_RECORDS_RECORD_FORMAT_H_
