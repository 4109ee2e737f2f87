// previous_rows.h - the rows of an earlier run kept for --compare, and how
// the rows of this run match them.
//
// A row is matched by its directory and log, never by its entry: a new log
// moves the entries after it. Directories compare after lexical
// normalisation ("series_a", "series_a/" and "./series_a" are one), and
// names as the JSON rows write them (a byte that is no UTF-8 as U+FFFD), so
// that rows of either format match.
//
// Each row is kept as its columns' texts one after another behind a small
// header, in blocks of 1 MiB, with an index by directory and log: about
// the row's own size again plus some 70 bytes. Only the walk uses them (a
// forked run per directory has its own copy); the read-ahead thread never
// does.
#ifndef VARNABY_SUMMARY_PREVIOUS_ROWS_H_
#define VARNABY_SUMMARY_PREVIOUS_ROWS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/fixed_field.h"
#include "summary/log_outcome.h"
#include "summary/row_columns.h"

namespace summary {

// The outcome, and the change, of a previous row this run has none for.
inline constexpr records::TextPiece kGoneOutcome = "gone";

// The texts of a row's first kRowColumns columns as the CSV rows write
// them: empty for none (JSON null); "nan", "inf" and "-inf" for the numbers
// that are none.
using ColumnTexts = std::array<std::string, kRowColumns>;

// One previous row, its names in UTF-8.
class PreviousRow {
 public:
  records::TextPiece column(RowColumn column) const;
  // The directory as compared, and the key: that directory, a NUL, the log.
  records::TextPiece compared_directory() const;
  records::TextPiece key() const;

  size_t line = 0;  // where the rows file holds it
  bool examined = false;
  bool has_cpu_seconds = false;
  float cpu_seconds = 0.0f;
  bool matched = false;  // a row of this run has the same directory and log

 private:
  friend class PreviousRows;
  const char* text() const;

  // Behind the header: the compared directory, a NUL, then the columns
  // one after another, the log first (previous_rows.cc); where the
  // directory and each column end.
  uint16_t directory_end_ = 0;
  uint16_t ends_[kRowColumns] = {};
};

// What a row of this run is against PREVIOUS.
struct RowChange {
  records::TextPiece change;  // "new", "changed", "same" or "unexamined"
  const PreviousRow* previous = nullptr;  // none for a new row
};

// `directory` as compared: its parts between slashes without the empty ones
// and ".", joined by single slashes; "/" in front when it starts with one,
// "." for nothing left.
std::string compared_directory(records::TextPiece directory);

class PreviousRows {
 public:
  PreviousRows() = default;
  PreviousRows(const PreviousRows&) = delete;
  PreviousRows& operator=(const PreviousRows&) = delete;

  // Keeps the row of `columns`, read at line `line`, unless it is a gone row
  // of a comparison before (that log was not there then either). Returns
  // the row kept before for the same directory and log, if any, and then
  // keeps nothing.
  const PreviousRow* keep(const ColumnTexts& columns, size_t line);

  size_t size() const { return rows_.size(); }

  // For the rows of `directory` (as the command line names it; one
  // directory per process): how the row of `outcome` compares with the
  // previous row of the same directory and log, which is then no longer
  // gone. Logs not examined in this run or in PREVIOUS are "unexamined":
  // their rows say nothing of the logs.
  RowChange change_of(const char* directory, const LogOutcome& outcome);

  // The rows that change_of() found "unexamined", and all it was asked
  // about.
  size_t unexamined_rows() const { return unexamined_rows_; }
  size_t compared_rows() const { return compared_rows_; }

  // The previous rows of `directory` that no row of this run has matched
  // so far, in their order, to `visit`.
  void visit_gone_rows(
      const char* directory,
      const std::function<void(const PreviousRow&)>& visit) const;

  bool has_rows_of(const char* directory) const;

  // The directories that rows are kept for, each once, as its first row
  // names it, in the order of those rows.
  std::vector<records::TextPiece> directories() const;

 private:
  PreviousRow* find(records::TextPiece key) const;
  void index(uint32_t row);
  char* room(size_t bytes);
  records::TextPiece key_of(const char* directory, records::TextPiece log);

  std::vector<PreviousRow*> rows_;
  // Open addressing: a row's number + 1, 0 for a free slot; at most half
  // full.
  std::vector<uint32_t> slots_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_used_ = 0;
  size_t block_size_ = 0;
  // The key of the last row asked for, and the directory it was made for.
  std::string key_;
  std::string key_directory_;
  size_t key_directory_end_ = 0;
  size_t unexamined_rows_ = 0;
  size_t compared_rows_ = 0;
  // Room for texts that are compared or kept, so that a row costs no
  // allocation once it has grown.
  std::string scratch_;
};

// When `previous` has rows but none of `directory`, which would make every
// row new without a word: one line on standard error saying so, naming
// the rows file `path` and the directories it has rows of.
void note_rows_of_other_directories(const PreviousRows& previous,
                                    const char* path, const char* directory);

// The rows change_of() found unexamined, for the end of the not-examined
// note ("; " first); empty for none. `all_entries`: this run examined
// every log, so PREVIOUS did not.
std::string unexamined_rows_note(const PreviousRows& previous,
                                 bool all_entries);

}  // namespace summary

#endif  // VARNABY_SUMMARY_PREVIOUS_ROWS_H_
