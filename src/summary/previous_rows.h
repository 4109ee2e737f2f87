// previous_rows.h - the rows of an earlier run, for --compare.
//
// The file is read whole before the run starts, CSV or JSON Lines told
// apart by its first byte ('{' for JSON Lines), and kept as one text per
// row with the bounds of its columns: about the file's size again plus some
// 200 bytes a row, and twice the file's size while it is read. Only the walk
// uses it (a forked run per directory has its own copy); the read-ahead
// thread never does.
#ifndef VARNABY_SUMMARY_PREVIOUS_ROWS_H_
#define VARNABY_SUMMARY_PREVIOUS_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "records/fixed_field.h"
#include "summary/log_outcome.h"

namespace summary {

// The columns a previous row keeps, in the rows' order. Files written
// before the last three existed hold the first ten only; those read empty.
enum class RowColumn {
  directory,
  entry,
  log,
  examined,
  outcome,
  control_file,
  stochastic,
  cpu_seconds,
  factor,
  factor_value,
  factor_number,
  modified,
  size,
};
inline constexpr size_t kRowColumns = 13;

// The columns' names, in the CSV header and as the JSON keys.
inline constexpr std::string_view kRowColumnNames[kRowColumns] = {
    "directory",     "entry",      "log",         "examined", "outcome",
    "control_file",  "stochastic", "cpu_seconds", "factor",   "factor_value",
    "factor_number", "modified",   "size"};

// The outcome, and the change, of a previous row this run has none for.
inline constexpr records::TextPiece kGoneOutcome = "gone";

// One previous row. Texts are as the CSV rows write them: empty for none
// (JSON null), "nan", "inf" and "-inf" for the numbers that are none, and
// names in UTF-8 (a byte that is not, as U+FFFD, as the JSON rows have it).
struct PreviousRow {
  records::TextPiece column(RowColumn column) const;

  std::string text;                       // the columns one after another
  uint32_t bounds[2 * kRowColumns] = {};  // each column's first and end
  bool has_cpu_seconds = false;
  float cpu_seconds = 0.0f;
  bool matched = false;  // a row of this run has the same directory and log
};

// Reads the rows file at `path`. False, with `mistake` saying why (the file
// cannot be read, or its first line that is no row, by number), when it is
// not one. An empty file holds no rows. Replaces the rows read before.
bool load_previous_rows(const char* path, std::string& mistake);

// Reads rows from `text` as load_previous_rows() reads a file's bytes.
bool read_previous_rows(std::string_view text, std::string& mistake);

// How the row of `outcome` in `directory` compares with the previous row of
// the same directory and log: "new", "changed" or "same". That previous row
// (and any other of the same directory and log) is then no longer gone.
const char* change_of(const char* directory, const LogOutcome& outcome);

// The previous rows of `directory` that no row of this run has matched so
// far, in their order, to `visit`.
void visit_gone_rows(const char* directory,
                     const std::function<void(const PreviousRow&)>& visit);

// The previous row that change_of() compares the row of `log` in
// `directory` with; nullptr when there is none.
const PreviousRow* compared_row(const char* directory, records::TextPiece log);

// The number of rows read; 0 before any were.
size_t previous_row_count();

}  // namespace summary

#endif  // VARNABY_SUMMARY_PREVIOUS_ROWS_H_
