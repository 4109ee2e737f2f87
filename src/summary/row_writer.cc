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
#include "summary/utf8_text.h"

namespace summary {
namespace {

using records::TextPiece;

// A row holds two names of at most 4096 bytes (the directory and the log),
// the control file and the factor text; JSON may write a byte as six. A
// gone row's names may have grown threefold into U+FFFD (previous_rows.h
// bounds them so).
constexpr size_t kRowBytes = 256 * 1024;

// The row under construction. Static: no heap on the run's path.
class RowText {
 public:
  void clear() { size_ = 0; }
  void put(TextPiece text) {
    records::require(text.size() <= kRowBytes - size_, "a row fits its buffer");
    if (text.empty()) return;  // an empty piece may have no bytes behind it
    std::memcpy(bytes_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  void put(char c) { put(TextPiece(&c, 1)); }
  TextPiece text() const { return {bytes_, size_}; }

 private:
  char bytes_[kRowBytes];
  size_t size_ = 0;
};

RowText row;

TextPiece integer_text(int64_t value, char (&out)[32]) {
  const auto result = std::to_chars(out, out + sizeof out, value);
  return {out, static_cast<size_t>(result.ptr - out)};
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

TextPiece boolean(bool value) { return value ? "true" : "false"; }

void compose_csv(const char* directory, const LogOutcome& outcome) {
  char entry[32];
  char cpu[32];
  put_csv_field(directory);
  row.put(',');
  row.put(integer_text(outcome.entry, entry));
  row.put(',');
  put_csv_field(outcome.log);
  row.put(',');
  row.put(boolean(outcome.examined));
  row.put(',');
  row.put(outcome_name(outcome.kind));
  row.put(',');
  put_csv_field(control_file_text(outcome));
  row.put(',');
  row.put(boolean(outcome.stochastic));
  row.put(',');
  if (outcome.has_cpu_seconds) {
    row.put(shortest_decimal(outcome.cpu_seconds, cpu));
  }
  row.put(',');
  row.put(factor_name(outcome.factor));
  row.put(',');
  put_csv_field(factor_value(outcome));
  row.put(',');
  if (float number = 0.0f; factor_number(outcome, number)) {
    row.put(shortest_decimal(number, cpu));
  }
  row.put(',');
  char modified[32];
  if (outcome.has_file_status) {
    row.put(utc_time_text(outcome.modified, modified));
  }
  row.put(',');
  if (outcome.has_file_status) row.put(integer_text(outcome.size, entry));
}

// The columns of a previous row, all texts already as CSV writes them.
void compose_csv_gone(const PreviousRow& previous) {
  for (size_t i = 0; i < kRowColumns; ++i) {
    if (i > 0) row.put(',');
    const auto column = static_cast<RowColumn>(i);
    put_csv_field(column == RowColumn::outcome ? kGoneOutcome
                                               : previous.column(column));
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

// A 4-byte real, or none: JSON has no word for the values that are not
// numbers, so they are the strings "NaN", "Infinity" and "-Infinity".
void put_json_real(bool present, float value) {
  if (!present) {
    row.put("null");
  } else if (std::isnan(value)) {
    row.put("\"NaN\"");
  } else if (std::isinf(value)) {
    row.put(value < 0 ? "\"-Infinity\"" : "\"Infinity\"");
  } else {
    char text[32];
    row.put(shortest_decimal(value, text));
  }
}

// The same for a previous row's text of one, as CSV writes it.
void put_json_real_text(TextPiece text) {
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

void compose_json(const char* directory, const LogOutcome& outcome) {
  char entry[32];
  row.put('{');
  put_json_key("directory", true);
  put_json_string(directory);
  put_json_key("entry");
  row.put(integer_text(outcome.entry, entry));
  put_json_key("log");
  put_json_string(outcome.log);
  put_json_key("examined");
  row.put(boolean(outcome.examined));
  put_json_key("outcome");
  put_json_string(outcome_name(outcome.kind));
  put_json_key("control_file");
  const TextPiece control_file = control_file_text(outcome);
  put_json_text_or_null(control_file, !control_file.empty());
  put_json_key("stochastic");
  row.put(boolean(outcome.stochastic));
  put_json_key("cpu_seconds");
  put_json_real(outcome.has_cpu_seconds, outcome.cpu_seconds);
  put_json_key("factor");
  const bool has_factor = outcome.factor != FactorKind::none;
  put_json_text_or_null(factor_name(outcome.factor), has_factor);
  put_json_key("factor_value");
  put_json_text_or_null(factor_value(outcome), has_factor);
  put_json_key("factor_number");
  float number = 0.0f;
  const bool has_number = factor_number(outcome, number);
  put_json_real(has_number, number);
  put_json_key("modified");
  char modified[32];
  const TextPiece time =
      outcome.has_file_status ? utc_time_text(outcome.modified, modified) : "";
  put_json_text_or_null(time, !time.empty());
  put_json_key("size");
  if (outcome.has_file_status) {
    row.put(integer_text(outcome.size, entry));
  } else {
    row.put("null");
  }
}

void compose_json_gone(const PreviousRow& previous) {
  const auto text = [&](RowColumn column) { return previous.column(column); };
  const auto put_text_or_null = [&](RowColumn column, bool present) {
    put_json_text_or_null(text(column), present);
  };
  row.put('{');
  put_json_key("directory", true);
  put_json_string(text(RowColumn::directory));
  put_json_key("entry");
  row.put(text(RowColumn::entry));
  put_json_key("log");
  put_json_string(text(RowColumn::log));
  put_json_key("examined");
  row.put(text(RowColumn::examined));
  put_json_key("outcome");
  put_json_string(kGoneOutcome);
  put_json_key("control_file");
  put_text_or_null(RowColumn::control_file,
                   !text(RowColumn::control_file).empty());
  put_json_key("stochastic");
  row.put(text(RowColumn::stochastic));
  put_json_key("cpu_seconds");
  put_json_real_text(text(RowColumn::cpu_seconds));
  put_json_key("factor");
  const bool has_factor = !text(RowColumn::factor).empty();
  put_text_or_null(RowColumn::factor, has_factor);
  put_json_key("factor_value");
  put_text_or_null(RowColumn::factor_value, has_factor);
  put_json_key("factor_number");
  put_json_real_text(text(RowColumn::factor_number));
  put_json_key("modified");
  put_text_or_null(RowColumn::modified, !text(RowColumn::modified).empty());
  put_json_key("size");
  const TextPiece size = text(RowColumn::size);
  row.put(size.empty() ? "null" : size);
}

void put_change(RowFormat format, TextPiece change) {
  if (format == RowFormat::csv) {
    row.put(',');
    row.put(change);
  } else {
    put_json_key("change");
    put_json_string(change);
  }
}

void end_row(RowFormat format) {
  if (format == RowFormat::json) row.put('}');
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
                          {kCsvHeader, with_change ? kCsvChangeColumn : ""});
  }
}

TextPiece compose_row(RowFormat format, const char* directory,
                      const LogOutcome& outcome, const char* change) {
  row.clear();
  switch (format) {
    case RowFormat::csv:
      compose_csv(directory, outcome);
      break;
    case RowFormat::json:
      compose_json(directory, outcome);
      break;
    case RowFormat::none:
      return {};
  }
  if (change != nullptr) put_change(format, change);
  end_row(format);
  return row.text();
}

TextPiece compose_gone_row(RowFormat format, const PreviousRow& previous) {
  row.clear();
  switch (format) {
    case RowFormat::csv:
      compose_csv_gone(previous);
      break;
    case RowFormat::json:
      compose_json_gone(previous);
      break;
    case RowFormat::none:
      return {};
  }
  put_change(format, kGoneOutcome);
  end_row(format);
  return row.text();
}

void write_row(RowFormat format, const char* directory,
               const LogOutcome& outcome, const char* change) {
  if (format == RowFormat::none) return;
  records::write_record(records::kStandardOutput,
                        {compose_row(format, directory, outcome, change)});
}

}  // namespace summary
