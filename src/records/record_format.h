// record_format.h - what a record is, byte by byte.
//
// A record is the bytes up to a line feed; a final line without one is a
// record all the same. A carriage return just before the line feed is not
// part of the record. A record holding only the end-of-file mark ends the
// file early. Records are written with a line feed alone.
#ifndef VARNABY_RECORDS_RECORD_FORMAT_H_
#define VARNABY_RECORDS_RECORD_FORMAT_H_

#include "records/fixed_field.h"

namespace records {

inline constexpr char kLineFeed = '\n';
inline constexpr char kCarriageReturn = '\r';
// The byte that, alone on a line, ends a file early.
inline constexpr char kEndOfFileMark = '\x1A';

// The record held by `line`, the bytes before its line feed.
constexpr TextPiece record_of_line(TextPiece line) {
  if (!line.empty() && line.back() == kCarriageReturn) line.remove_suffix(1);
  return line;
}

constexpr bool is_end_of_file_record(TextPiece record) {
  return record.size() == 1 && record.front() == kEndOfFileMark;
}

}  // namespace records

#endif  // VARNABY_RECORDS_RECORD_FORMAT_H_
