// row_columns.h - the columns of the rows of --csv and --json, in their
// order: the one list from which the CSV header and the JSON keys are
// made, by which the rows of --compare are read, and against which the
// usage text is checked.
#ifndef VARNABY_SUMMARY_ROW_COLUMNS_H_
#define VARNABY_SUMMARY_ROW_COLUMNS_H_

#include <array>
#include <cstddef>
#include <string_view>

namespace summary {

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
  // With --compare only: what the row is against PREVIOUS, and what the
  // row of PREVIOUS for its directory and log said.
  change,
  previous_outcome,
  previous_cpu_seconds,
  previous_factor_number,
};

// The columns of every row. The first ten stay as they were first written,
// for the scripts that read them by position: every rows file has them.
inline constexpr size_t kRowColumns = 13;
inline constexpr size_t kFirstRowColumns = 10;
// And the columns after them with --compare.
inline constexpr size_t kCompareColumns = 4;
inline constexpr size_t kAllColumns = kRowColumns + kCompareColumns;

constexpr size_t index_of(RowColumn column) {
  return static_cast<size_t>(column);
}

// How a column's text, as the CSV rows write it, is written in JSON.
enum class JsonValue {
  string,          // always a string
  literal,         // as it stands: a number or true or false
  text_or_null,    // a string, null when empty
  real,            // a 4-byte real: a number, null when empty, and the
                   // strings "NaN", "Infinity", "-Infinity"
  number_or_null,  // as it stands, null when empty
  with_factor,     // a string, even an empty one, when the row has a factor
};

// A byte of a name that is no UTF-8 becomes the three of U+FFFD in JSON.
inline constexpr size_t kLongestName = 3 * 4096;

struct ColumnShape {
  std::string_view name;  // in the CSV header and as the JSON key
  JsonValue json;
  // The longest text (UTF-8) the rows write there: a longer one in a rows
  // file could not be written again as a gone row. 0: never read back.
  size_t longest;
};

inline constexpr ColumnShape kColumns[kAllColumns] = {
    {"directory", JsonValue::string, kLongestName},
    {"entry", JsonValue::literal, 32},
    {"log", JsonValue::string, kLongestName},
    {"examined", JsonValue::literal, 8},
    {"outcome", JsonValue::string, 32},
    {"control_file", JsonValue::text_or_null, 3 * 256},
    {"stochastic", JsonValue::literal, 8},
    {"cpu_seconds", JsonValue::real, 64},
    {"factor", JsonValue::text_or_null, 8},
    {"factor_value", JsonValue::with_factor, 3 * 256},
    {"factor_number", JsonValue::real, 64},
    {"modified", JsonValue::text_or_null, 32},
    {"size", JsonValue::number_or_null, 32},
    {"change", JsonValue::string, 0},
    {"previous_outcome", JsonValue::text_or_null, 0},
    {"previous_cpu_seconds", JsonValue::real, 0},
    {"previous_factor_number", JsonValue::real, 0},
};

constexpr std::string_view column_name(RowColumn column) {
  return kColumns[index_of(column)].name;
}

// The longest row the program writes, in either format, with a gone row's
// names grown into U+FFFD: the size of the buffer a row is built in, and
// the longest line (CSV record) a rows file may hold.
inline constexpr size_t kLongestRow = 256 * 1024;

namespace column_text {

// The names of columns [First, End), a comma before each, or before each
// but the first without kLeadingComma.
template <size_t First, size_t End, bool kLeadingComma>
constexpr auto joined_names() {
  constexpr size_t kSize = [] {
    size_t size = 0;
    for (size_t i = First; i < End; ++i) size += kColumns[i].name.size() + 1;
    return kLeadingComma ? size : size - 1;
  }();
  std::array<char, kSize> text{};
  size_t at = 0;
  for (size_t i = First; i < End; ++i) {
    if (kLeadingComma || i > First) text[at++] = ',';
    for (const char c : kColumns[i].name) text[at++] = c;
  }
  return text;
}

inline constexpr auto kHeader = joined_names<0, kRowColumns, false>();
inline constexpr auto kCompare = joined_names<kRowColumns, kAllColumns, true>();

}  // namespace column_text

// The CSV header row, without its line feed; JSON Lines has none.
inline constexpr std::string_view kCsvHeader(column_text::kHeader.data(),
                                             column_text::kHeader.size());
// What --compare adds to it: the last columns, each after a comma.
inline constexpr std::string_view kCsvCompareHeader(
    column_text::kCompare.data(), column_text::kCompare.size());

}  // namespace summary

#endif  // VARNABY_SUMMARY_ROW_COLUMNS_H_
