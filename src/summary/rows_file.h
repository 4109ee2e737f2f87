// rows_file.h - reading the rows file of an earlier run (--compare PREVIOUS)
// a line at a time.
//
// CSV or JSON Lines, told apart by the first byte ('{' for JSON Lines)
// after a byte order mark, if any. Each line (CSV record) is checked as it
// is read, and kept (previous_rows.h) when it is a row; the first that is
// not ends the reading, and so does a line longer than any row the program
// writes (kLongestRow), before it is read whole: the memory read takes is
// that one line's, beside the rows kept. A CSV row may hold more columns
// than the rows, in any order after its header's; a JSON object more keys.
// Read before any directory runs, in the process that starts them.
#ifndef VARNABY_SUMMARY_ROWS_FILE_H_
#define VARNABY_SUMMARY_ROWS_FILE_H_

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "records/fixed_field.h"
#include "summary/previous_rows.h"

namespace summary {

// Takes the bytes of a rows file as they come, in pieces of any size.
class RowsFileReader {
 public:
  explicit RowsFileReader(PreviousRows& rows) : rows_(rows) {}

  // The next bytes. False once they show that the file is no rows file:
  // mistake() then says why, and no more bytes are taken.
  bool take(records::TextPiece bytes);
  // The end of the file; false as take() is.
  bool finish();

  // Why the file is no rows file: its first line that is no row, by number.
  const std::string& mistake() const { return mistake_; }

 private:
  enum class Format { unknown, csv, json };
  enum class CsvState {
    field_start,
    plain,
    quoted,
    quote_in_quoted,  // a quote in a quoted field: the end or a doubled one
    cr_after_quote,   // the end of a quoted field, then CR: LF must follow
  };

  bool start();
  bool take_json(records::TextPiece bytes);
  bool take_json_line();
  bool take_csv(records::TextPiece bytes);
  bool end_csv_field();
  bool end_csv_record();
  bool take_csv_header();
  bool keep(size_t line);
  bool wrong(size_t line, const char* why);

  PreviousRows& rows_;
  std::string mistake_;
  Format format_ = Format::unknown;
  std::string head_;  // the first bytes, until the format is known
  size_t line_ = 1;   // of the next byte
  size_t record_line_ = 1;
  size_t record_bytes_ = 0;
  std::string line_text_;  // a JSON line so far
  ColumnTexts columns_;

  // CSV: the state, the field so far, which field of the record it is,
  // the column of each field the header names (-1 for none) and the
  // columns it names.
  CsvState csv_state_ = CsvState::field_start;
  bool record_started_ = false;
  std::string field_;
  size_t field_index_ = 0;
  bool header_read_ = false;
  std::vector<int> column_at_;
  std::array<bool, kRowColumns> header_has_ = {};
};

// Reads the rows file at `path` into `rows`. False, with `mistake` saying
// why, when it cannot be read, is standard output itself or is no rows
// file.
bool read_rows_file(const char* path, PreviousRows& rows, std::string& mistake);

// Reads the rows in `text` as read_rows_file() reads a file's bytes.
bool read_rows_text(records::TextPiece text, PreviousRows& rows,
                    std::string& mistake);

}  // namespace summary

#endif  // VARNABY_SUMMARY_ROWS_FILE_H_
