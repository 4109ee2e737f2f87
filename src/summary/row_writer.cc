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

namespace summary {
namespace {

using records::TextPiece;

// A row holds two names of at most 4096 bytes (the directory and the log),
// the control file and the factor text; JSON may write a byte as six.
constexpr size_t kRowBytes = 64 * 1024;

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

// JSON -------------------------------------------------------------------

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// when its first byte starts none.
size_t utf8_sequence(TextPiece text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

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
  row.put('}');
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

void write_row_header(RowFormat format) {
  if (format == RowFormat::csv) {
    records::write_record(records::kStandardOutput, {kCsvHeader});
  }
}

TextPiece compose_row(RowFormat format, const char* directory,
                      const LogOutcome& outcome) {
  row.clear();
  switch (format) {
    case RowFormat::csv:
      compose_csv(directory, outcome);
      break;
    case RowFormat::json:
      compose_json(directory, outcome);
      break;
    case RowFormat::none:
      break;
  }
  return row.text();
}

void write_row(RowFormat format, const char* directory,
               const LogOutcome& outcome) {
  if (format == RowFormat::none) return;
  records::write_record(records::kStandardOutput,
                        {compose_row(format, directory, outcome)});
}

}  // namespace summary
