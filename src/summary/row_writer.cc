#include "summary/row_writer.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "records/line_file.h"
#include "records/require.h"
#include "summary/number_fields.h"
#include "summary/previous_rows.h"
#include "summary/row_columns.h"
#include "summary/utf8_text.h"

namespace summary {
namespace {

using records::TextPiece;

// The row under construction. Static: no heap on the run's path.
class RowText {
 public:
  void clear() { size_ = 0; }
  void put(TextPiece text) {
    records::require(text.size() <= kLongestRow - size_,
                     "a row fits its buffer");
    if (text.empty()) return;  // an empty piece may have no bytes behind it
    std::memcpy(bytes_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  void put(char c) { put(TextPiece(&c, 1)); }
  TextPiece text() const { return {bytes_, size_}; }

 private:
  // A row holds two names of at most 4096 bytes (the directory and the
  // log), the control file and the factor text; JSON may write a byte as
  // six. A gone row's names may have grown threefold into U+FFFD
  // (row_columns.h bounds them so).
  char bytes_[kLongestRow];
  size_t size_ = 0;
};

RowText row;

TextPiece boolean(bool value) { return value ? "true" : "false"; }

// The texts of a row's columns, as the CSV rows write them. The JSON rows
// are written from the same texts, so that a gone row, whose columns are
// such texts already, is written exactly as any other row.
class RowColumns {
 public:
  TextPiece& operator[](RowColumn column) {
    return texts_[static_cast<size_t>(column)];
  }
  TextPiece operator[](RowColumn column) const {
    return texts_[static_cast<size_t>(column)];
  }

 private:
  TextPiece texts_[kAllColumns] = {};
};

// Room for the texts of a row's numbers and time.
struct NumberTexts {
  char entry[kDecimalTextBytes];
  char cpu_seconds[32];
  char factor_number[32];
  char modified[32];
  char size[kDecimalTextBytes];
};

RowColumns columns_of(const char* directory, const LogOutcome& outcome,
                      NumberTexts& room) {
  RowColumns c;
  c[RowColumn::directory] = directory;
  c[RowColumn::entry] = decimal_text(outcome.entry, room.entry);
  c[RowColumn::log] = outcome.log;
  c[RowColumn::examined] = boolean(outcome.examined);
  c[RowColumn::outcome] = outcome_name(outcome.kind);
  c[RowColumn::control_file] = control_file_text(outcome);
  c[RowColumn::stochastic] = boolean(outcome.stochastic);
  if (outcome.has_cpu_seconds) {
    c[RowColumn::cpu_seconds] =
        shortest_decimal(outcome.cpu_seconds, room.cpu_seconds);
  }
  c[RowColumn::factor] = factor_name(outcome.factor);
  c[RowColumn::factor_value] = factor_value(outcome);
  if (float number = 0.0f; factor_number(outcome, number)) {
    c[RowColumn::factor_number] = shortest_decimal(number, room.factor_number);
  }
  if (outcome.has_file_status) {
    c[RowColumn::modified] = utc_time_text(outcome.modified, room.modified);
    c[RowColumn::size] = decimal_text(outcome.size, room.size);
  }
  return c;
}

// The columns of --compare for a row of this run.
void add_change(const RowChange& change, RowColumns& c) {
  c[RowColumn::change] = change.change;
  if (change.previous == nullptr) return;
  c[RowColumn::previous_outcome] = change.previous->column(RowColumn::outcome);
  c[RowColumn::previous_cpu_seconds] =
      change.previous->column(RowColumn::cpu_seconds);
  c[RowColumn::previous_factor_number] =
      change.previous->column(RowColumn::factor_number);
}

// A previous row's columns as they were, its outcome and change "gone",
// what it was after them.
RowColumns columns_of(const PreviousRow& previous) {
  RowColumns c;
  for (size_t i = 0; i < kRowColumns; ++i) {
    const auto column = static_cast<RowColumn>(i);
    c[column] = previous.column(column);
  }
  add_change({kGoneOutcome, &previous}, c);
  c[RowColumn::outcome] = kGoneOutcome;
  return c;
}

// CSV --------------------------------------------------------------------

void put_csv_field(TextPiece text) {
  if (text.find_first_of(",\"\r\n") == TextPiece::npos) {
    row.put(text);
    return;
  }
  row.put('"');
  for (const char c : text) {
    if (c == '"') row.put('"');
    row.put(c);
  }
  row.put('"');
}

void compose_csv(const RowColumns& c, size_t columns) {
  for (size_t i = 0; i < columns; ++i) {
    if (i > 0) row.put(',');
    put_csv_field(c[static_cast<RowColumn>(i)]);
  }
}

// JSON -------------------------------------------------------------------

// A JSON string. Names are bytes, JSON text is UTF-8: a byte that starts no
// well-formed sequence becomes U+FFFD, so every line stays valid JSON.
void put_json_string(TextPiece text) {
  static constexpr char kHex[] = "0123456789abcdef";
  row.put('"');
  while (!text.empty()) {
    const auto c = static_cast<uint8_t>(text.front());
    size_t length = 1;
    if (c == '"' || c == '\\') {
      row.put('\\');
      row.put(static_cast<char>(c));
    } else if (c < 0x20) {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      row.put(TextPiece(escaped, sizeof escaped));
    } else {
      length = utf8_sequence(text);
      if (length == 0) {
        row.put("\\ufffd");
        length = 1;
      } else {
        row.put(text.substr(0, length));
      }
    }
    text.remove_prefix(length);
  }
  row.put('"');
}

void put_json_key(TextPiece key, bool first = false) {
  if (!first) row.put(',');
  row.put('"');
  row.put(key);
  row.put("\":");
}

void put_json_text_or_null(TextPiece text, bool present) {
  if (present) {
    put_json_string(text);
  } else {
    row.put("null");
  }
}

// A 4-byte real as the CSV rows write it, or none: JSON has no word for
// the values that are not numbers, so they are the strings "NaN",
// "Infinity" and "-Infinity".
void put_json_real(TextPiece text) {
  if (text.empty()) {
    row.put("null");
  } else if (text == "nan") {
    row.put("\"NaN\"");
  } else if (text == "inf") {
    row.put("\"Infinity\"");
  } else if (text == "-inf") {
    row.put("\"-Infinity\"");
  } else {
    row.put(text);
  }
}

void compose_json(const RowColumns& c, size_t columns) {
  const bool has_factor = !c[RowColumn::factor].empty();
  row.put('{');
  for (size_t i = 0; i < columns; ++i) {
    const TextPiece text = c[static_cast<RowColumn>(i)];
    put_json_key(kColumns[i].name, i == 0);
    switch (kColumns[i].json) {
      case JsonValue::string:
        put_json_string(text);
        break;
      case JsonValue::literal:
        row.put(text);
        break;
      case JsonValue::text_or_null:
        put_json_text_or_null(text, !text.empty());
        break;
      case JsonValue::real:
        put_json_real(text);
        break;
      case JsonValue::number_or_null:
        row.put(text.empty() ? "null" : text);
        break;
      case JsonValue::with_factor:
        put_json_text_or_null(text, has_factor);
        break;
    }
  }
  row.put('}');
}

// The row of the first `columns` of `c` in `format`.
TextPiece compose(RowFormat format, const RowColumns& c, size_t columns) {
  row.clear();
  switch (format) {
    case RowFormat::csv:
      compose_csv(c, columns);
      break;
    case RowFormat::json:
      compose_json(c, columns);
      break;
    case RowFormat::none:
      return {};
  }
  return row.text();
}

}  // namespace

TextPiece shortest_decimal(float value, char (&out)[32]) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The run computes with subnormals flushed to zero, and so would the
  // conversion: a subnormal CPU value would read "0". The default mode
  // shows every value as it is.
  std::fenv_t mode;
  std::fegetenv(&mode);
  std::fesetenv(FE_DFL_ENV);
  const auto result = std::to_chars(out, out + sizeof out, value);
  std::fesetenv(&mode);
  return {out, static_cast<size_t>(result.ptr - out)};
}

TextPiece utc_time_text(int64_t seconds, char (&out)[32]) {
  // glibc's gmtime_r counts back from 1970 as well as forward.
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts;
  if (time != seconds || gmtime_r(&time, &parts) == nullptr) return {};
  const int64_t year = int64_t{parts.tm_year} + 1900;
  if (year < 0 || year > 9999) return {};
  const int length =
      std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02dZ",
                    static_cast<int>(year), parts.tm_mon + 1, parts.tm_mday,
                    parts.tm_hour, parts.tm_min, parts.tm_sec);
  return {out, static_cast<size_t>(length)};
}

void write_row_header(RowFormat format, bool with_change) {
  if (format == RowFormat::csv) {
    records::write_record(records::kStandardOutput,
                          {kCsvHeader, with_change ? kCsvCompareHeader : ""});
  }
}

TextPiece compose_row(RowFormat format, const char* directory,
                      const LogOutcome& outcome, const RowChange* change) {
  NumberTexts room;
  RowColumns c = columns_of(directory, outcome, room);
  if (change == nullptr) return compose(format, c, kRowColumns);
  add_change(*change, c);
  return compose(format, c, kAllColumns);
}

TextPiece compose_gone_row(RowFormat format, const PreviousRow& previous) {
  return compose(format, columns_of(previous), kAllColumns);
}

void write_row(RowFormat format, const char* directory,
               const LogOutcome& outcome, const RowChange* change) {
  if (format == RowFormat::none) return;
  records::write_record(records::kStandardOutput,
                        {compose_row(format, directory, outcome, change)});
}

}  // namespace summary
