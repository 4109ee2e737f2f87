#include "summary/previous_rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/line_file_opening.h"
#include "records/system_errno.h"
#include "summary/utf8_text.h"

namespace summary {
namespace {

using records::TextPiece;

// Columns every rows file has; the others may be missing.
constexpr size_t kRequiredColumns = 10;
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

size_t index_of(RowColumn column) { return static_cast<size_t>(column); }

// The rows of the previous run, and where each directory and log is.
struct PreviousRows {
  std::vector<PreviousRow> rows;
  // Key: the directory, a NUL, the log (as the row's text starts).
  std::unordered_multimap<std::string_view, uint32_t> by_name;
};

PreviousRows g_previous;

// Value checks -------------------------------------------------------------

// A number as JSON writes one, which the CSV rows' numbers are too.
bool is_number(std::string_view text) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (!digits()) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

bool is_whole_number(std::string_view text) {
  return is_number(text) && text.find_first_of(".eE") == std::string_view::npos;
}

// The CPU seconds and the factor's number: a number, none, or one that is
// not a number as the CSV rows write it.
bool is_real_text(std::string_view text) {
  return text.empty() || text == "nan" || text == "inf" || text == "-inf" ||
         is_number(text);
}

bool is_outcome(std::string_view text) {
  for (const OutcomeKind kind :
       {OutcomeKind::summarised, OutcomeKind::no_cpu_time,
        OutcomeKind::bad_cpu_time, OutcomeKind::bad_end,
        OutcomeKind::no_control_file, OutcomeKind::not_found,
        OutcomeKind::not_examined}) {
    if (text == outcome_name(kind)) return true;
  }
  return text == kGoneOutcome;
}

bool is_boolean(std::string_view text) {
  return text == "true" || text == "false";
}

// The longest text of each column that the rows write, in UTF-8: a name's
// byte that is not may have become the three of U+FFFD. Longer ones would
// not fit a row written again as a gone row.
constexpr size_t kLongestName = 3 * 4096;
constexpr std::array<size_t, kRowColumns> kLongestColumn = {
    kLongestName, 32, kLongestName, 8,  32, 3 * 256, 8,
    64,           8,  3 * 256,      64, 32, 32};

// Whether the columns of one row hold what the rows write there.
bool columns_fit(const std::array<std::string, kRowColumns>& c) {
  for (size_t i = 0; i < kRowColumns; ++i) {
    if (c[i].size() > kLongestColumn[i]) return false;
  }
  const auto at = [&](RowColumn column) -> const std::string& {
    return c[index_of(column)];
  };
  return is_whole_number(at(RowColumn::entry)) &&
         is_boolean(at(RowColumn::examined)) &&
         is_outcome(at(RowColumn::outcome)) &&
         is_boolean(at(RowColumn::stochastic)) &&
         is_real_text(at(RowColumn::cpu_seconds)) &&
         is_real_text(at(RowColumn::factor_number)) &&
         (at(RowColumn::size).empty() || is_whole_number(at(RowColumn::size)));
}

// The value of a real text; false for none.
bool real_value(std::string_view text, float& value) {
  if (text.empty()) return false;
  if (text == "nan") {
    value = std::numeric_limits<float>::quiet_NaN();
  } else if (text == "inf" || text == "-inf") {
    value = text == "inf" ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
  } else {
    // A value beyond the 4-byte range reads as none, like no other row's.
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
  }
  return true;
}

// Keeps the row whose columns are `c`, unless it is a gone row of a
// comparison before: that log was not there then either.
void keep_row(const std::array<std::string, kRowColumns>& c) {
  if (c[index_of(RowColumn::outcome)] == kGoneOutcome) return;
  // The directory and the log first, a NUL between them: the key.
  constexpr size_t kOrder[kRowColumns] = {0, 2, 1, 3,  4,  5, 6,
                                          7, 8, 9, 10, 11, 12};
  PreviousRow row;
  for (size_t i = 0; i < kRowColumns; ++i) {
    const size_t column = kOrder[i];
    if (i == 1) row.text.push_back('\0');
    const auto first = static_cast<uint32_t>(row.text.size());
    const bool name = column == index_of(RowColumn::directory) ||
                      column == index_of(RowColumn::log) ||
                      column == index_of(RowColumn::control_file) ||
                      column == index_of(RowColumn::factor_value);
    if (name) {
      append_as_utf8(c[column], row.text);
    } else {
      row.text.append(c[column]);
    }
    row.bounds[2 * column] = first;
    row.bounds[2 * column + 1] = static_cast<uint32_t>(row.text.size());
  }
  row.has_cpu_seconds =
      real_value(c[index_of(RowColumn::cpu_seconds)], row.cpu_seconds);
  row.text.shrink_to_fit();
  g_previous.rows.push_back(std::move(row));
}

std::string line_mistake(size_t line, std::string_view why) {
  return "line " + std::to_string(line) + " is not a row: " + std::string(why);
}

// CSV ----------------------------------------------------------------------

// Reads one record of RFC 4180 fields from `text` at `pos` into `fields`,
// counting the line feeds it passes in `line`. False for a malformed one.
bool read_csv_record(std::string_view text, size_t& pos, size_t& line,
                     std::vector<std::string>& fields) {
  fields.clear();
  for (;;) {
    std::string field;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      for (;;) {
        if (pos == text.size()) return false;  // a quote never closed
        const char c = text[pos++];
        if (c == '"') {
          if (pos < text.size() && text[pos] == '"') {
            field.push_back('"');
            ++pos;
            continue;
          }
          break;
        }
        if (c == '\n') ++line;
        field.push_back(c);
      }
    } else {
      while (pos < text.size() && text[pos] != ',' && text[pos] != '\n') {
        if (text[pos] == '"') return false;  // a quote inside a plain field
        field.push_back(text[pos++]);
      }
      // A record may end in CR LF.
      if (!field.empty() && field.back() == '\r' &&
          (pos == text.size() || text[pos] == '\n')) {
        field.pop_back();
      }
    }
    fields.push_back(std::move(field));
    if (pos == text.size()) return true;
    const char separator = text[pos++];
    if (separator == '\n') {
      ++line;
      return true;
    }
    if (separator == '\r' && pos < text.size() && text[pos] == '\n') {
      ++pos;
      ++line;
      return true;
    }
    if (separator != ',') return false;  // text after a closing quote
  }
}

bool read_csv_rows(std::string_view text, std::string& mistake) {
  size_t pos = 0;
  size_t line = 1;
  std::vector<std::string> fields;
  if (!read_csv_record(text, pos, line, fields)) {
    mistake = line_mistake(1, "a malformed CSV record");
    return false;
  }
  // Where each known column stands in the header; the first ten are needed.
  std::array<size_t, kRowColumns> where;
  where.fill(std::numeric_limits<size_t>::max());
  for (size_t f = fields.size(); f-- > 0;) {
    for (size_t i = 0; i < kRowColumns; ++i) {
      if (fields[f] == kRowColumnNames[i]) where[i] = f;
    }
  }
  for (size_t i = 0; i < kRequiredColumns; ++i) {
    if (where[i] == std::numeric_limits<size_t>::max()) {
      mistake = line_mistake(1, "no CSV header of the rows");
      return false;
    }
  }
  const size_t width = fields.size();
  std::array<std::string, kRowColumns> columns;
  while (pos < text.size()) {
    const size_t first_line = line;
    if (!read_csv_record(text, pos, line, fields)) {
      mistake = line_mistake(first_line, "a malformed CSV record");
      return false;
    }
    if (fields.size() != width) {
      mistake = line_mistake(first_line, "not as many fields as the header");
      return false;
    }
    for (size_t i = 0; i < kRowColumns; ++i) {
      if (where[i] < width) {
        columns[i] = std::move(fields[where[i]]);
      } else {
        columns[i].clear();
      }
    }
    if (!columns_fit(columns)) {
      mistake = line_mistake(first_line, "a column that holds no such value");
      return false;
    }
    keep_row(columns);
  }
  return true;
}

// JSON Lines ---------------------------------------------------------------

// A reader of one JSON object per line, of the values the rows hold:
// strings, numbers, true, false and null.
class JsonLine {
 public:
  explicit JsonLine(std::string_view text) : text_(text) {}

  // Reads the object into `columns`; false for anything else.
  bool read_object(std::array<std::string, kRowColumns>& columns) {
    std::array<bool, kRowColumns> seen = {};
    skip_blanks();
    if (!take('{')) return false;
    skip_blanks();
    if (!take('}')) {
      for (;;) {
        std::string key;
        skip_blanks();
        if (!read_string(key)) return false;
        skip_blanks();
        if (!take(':')) return false;
        skip_blanks();
        Value value;
        if (!read_value(value)) return false;
        for (size_t i = 0; i < kRowColumns; ++i) {
          if (key != kRowColumnNames[i]) continue;
          if (!as_column(static_cast<RowColumn>(i), value, columns[i])) {
            return false;
          }
          seen[i] = true;
        }
        skip_blanks();
        if (take('}')) break;
        if (!take(',')) return false;
      }
    }
    skip_blanks();
    if (pos_ != text_.size()) return false;
    for (size_t i = 0; i < kRequiredColumns; ++i) {
      if (!seen[i]) return false;
    }
    return true;
  }

 private:
  enum class Kind { string, number, boolean, null };
  struct Value {
    Kind kind = Kind::null;
    std::string text;
  };

  // The value as the column's text, as the CSV rows write it.
  static bool as_column(RowColumn column, Value& value, std::string& out) {
    out.clear();
    switch (column) {
      case RowColumn::entry:
      case RowColumn::size:
        if (value.kind == Kind::null && column == RowColumn::size) return true;
        out = std::move(value.text);
        return value.kind == Kind::number;
      case RowColumn::examined:
      case RowColumn::stochastic:
        out = std::move(value.text);
        return value.kind == Kind::boolean;
      case RowColumn::cpu_seconds:
      case RowColumn::factor_number:
        return real_column(value, out);
      case RowColumn::directory:
      case RowColumn::log:
      case RowColumn::outcome:
        out = std::move(value.text);
        return value.kind == Kind::string;
      case RowColumn::control_file:
      case RowColumn::factor:
      case RowColumn::factor_value:
      case RowColumn::modified:
        out = std::move(value.text);
        return value.kind == Kind::string || value.kind == Kind::null;
    }
    return false;
  }

  static bool real_column(const Value& value, std::string& out) {
    switch (value.kind) {
      case Kind::null:
        return true;
      case Kind::number:
        out = value.text;
        return true;
      case Kind::string:
        if (value.text == "NaN") out = "nan";
        if (value.text == "Infinity") out = "inf";
        if (value.text == "-Infinity") out = "-inf";
        return !out.empty();
      case Kind::boolean:
        break;
    }
    return false;
  }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void skip_blanks() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool take_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool read_value(Value& value) {
    value.text.clear();
    if (pos_ == text_.size()) return false;
    const char c = text_[pos_];
    if (c == '"') {
      value.kind = Kind::string;
      return read_string(value.text);
    }
    if (take_word("null")) {
      value.kind = Kind::null;
      return true;
    }
    for (const std::string_view word : {"true", "false"}) {
      if (take_word(word)) {
        value.kind = Kind::boolean;
        value.text = word;
        return true;
      }
    }
    const size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-.0123456789eE").find(text_[pos_]) !=
               std::string_view::npos) {
      ++pos_;
    }
    value.kind = Kind::number;
    value.text = text_.substr(start, pos_ - start);
    return is_number(value.text);
  }

  // Four hexadecimal digits after "\u".
  bool read_hex4(uint32_t& code) {
    if (text_.size() - pos_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      code = code * 16 + digit;
    }
    return true;
  }

  static void append_code_point(uint32_t code, std::string& out) {
    const auto byte = [&](uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (code < 0x80) {
      byte(code);
    } else if (code < 0x800) {
      byte(0xC0 | (code >> 6));
      byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      byte(0xE0 | (code >> 12));
      byte(0x80 | ((code >> 6) & 0x3F));
      byte(0x80 | (code & 0x3F));
    } else {
      byte(0xF0 | (code >> 18));
      byte(0x80 | ((code >> 12) & 0x3F));
      byte(0x80 | ((code >> 6) & 0x3F));
      byte(0x80 | (code & 0x3F));
    }
  }

  // "\uXXXX", with the second half of a surrogate pair when one follows; a
  // lone half stands for U+FFFD.
  bool read_unicode_escape(std::string& out) {
    uint32_t code = 0;
    if (!read_hex4(code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      const size_t back = pos_;
      pos_ += 2;
      uint32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_code_point(0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00),
                          out);
        return true;
      }
      pos_ = back;  // read on its own next
    }
    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
    append_code_point(code, out);
    return true;
  }

  bool read_string(std::string& out) {
    if (!take('"')) return false;
    for (;;) {
      if (pos_ == text_.size()) return false;
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ == text_.size()) return false;
      const char escaped = text_[pos_++];
      constexpr std::string_view kFrom = "\"\\/bfnrt";
      constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
      if (const size_t k = kFrom.find(escaped); k != std::string_view::npos) {
        out.push_back(kTo[k]);
      } else if (escaped != 'u' || !read_unicode_escape(out)) {
        return false;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

bool read_json_rows(std::string_view text, std::string& mistake) {
  std::array<std::string, kRowColumns> columns;
  size_t line = 0;
  while (!text.empty()) {
    ++line;
    const size_t end = text.find('\n');
    const std::string_view one = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    for (std::string& column : columns) column.clear();
    if (!JsonLine(one).read_object(columns) || !columns_fit(columns)) {
      mistake = line_mistake(line, "no JSON object of the rows");
      return false;
    }
    keep_row(columns);
  }
  return true;
}

// The index, made once every row is in place: its keys point into them.
void index_rows() {
  g_previous.by_name.reserve(g_previous.rows.size());
  for (size_t i = 0; i < g_previous.rows.size(); ++i) {
    const PreviousRow& row = g_previous.rows[i];
    g_previous.by_name.emplace(
        std::string_view(row.text).substr(
            0, row.bounds[2 * index_of(RowColumn::log) + 1]),
        static_cast<uint32_t>(i));
  }
}

// The key of `directory` and `log` as index_rows() makes them, in a text
// kept between calls, so that a row costs no allocation once it has grown.
std::string_view key_of(TextPiece directory, TextPiece log) {
  static std::string key;
  key.clear();
  append_as_utf8(directory, key);
  key.push_back('\0');
  append_as_utf8(log, key);
  return key;
}

// Whether `text`, written as the rows write it, equals `previous`.
bool same_text(TextPiece text, TextPiece previous) {
  static std::string shown;
  shown.clear();
  append_as_utf8(text, shown);
  return shown == previous;
}

bool same_cpu_seconds(const LogOutcome& outcome, const PreviousRow& row) {
  if (outcome.has_cpu_seconds != row.has_cpu_seconds) return false;
  if (!outcome.has_cpu_seconds) return true;
  if (std::isnan(outcome.cpu_seconds)) return std::isnan(row.cpu_seconds);
  return std::memcmp(&outcome.cpu_seconds, &row.cpu_seconds, sizeof(float)) ==
         0;
}

bool same_row(const LogOutcome& outcome, const PreviousRow& row) {
  return row.column(RowColumn::outcome) == outcome_name(outcome.kind) &&
         same_text(control_file_text(outcome),
                   row.column(RowColumn::control_file)) &&
         row.column(RowColumn::stochastic) ==
             (outcome.stochastic ? "true" : "false") &&
         same_cpu_seconds(outcome, row) &&
         row.column(RowColumn::factor) == factor_name(outcome.factor) &&
         same_text(factor_value(outcome), row.column(RowColumn::factor_value));
}

}  // namespace

TextPiece PreviousRow::column(RowColumn column) const {
  const size_t i = 2 * index_of(column);
  return std::string_view(text).substr(bounds[i], bounds[i + 1] - bounds[i]);
}

bool read_previous_rows(std::string_view text, std::string& mistake) {
  g_previous = PreviousRows{};
  // A spreadsheet that saved the CSV again may have put a byte order mark
  // in front of it.
  if (text.starts_with(kUtf8ByteOrderMark)) {
    text.remove_prefix(kUtf8ByteOrderMark.size());
  }
  const bool read = !text.empty() && text.front() == '{'
                        ? read_json_rows(text, mistake)
                        : text.empty() || read_csv_rows(text, mistake);
  if (!read) {
    g_previous = PreviousRows{};
    return false;
  }
  g_previous.rows.shrink_to_fit();
  index_rows();
  return true;
}

// True when `fd` is the file that standard output writes: a shell that
// sent the rows there has emptied it already.
bool is_standard_output(int fd) {
  struct stat file;
  struct stat out;
  return ::fstat(fd, &file) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
         S_ISREG(file.st_mode) && file.st_dev == out.st_dev &&
         file.st_ino == out.st_ino;
}

bool load_previous_rows(const char* path, std::string& mistake) {
  std::string text;
  int fd;
  if (const records::Errno err =
          records::open_retrying(path, O_RDONLY | O_CLOEXEC, fd);
      err.failed()) {
    mistake = std::string("cannot be read: ") + std::strerror(err.value());
    return false;
  }
  if (is_standard_output(fd)) {
    mistake = "is standard output too: the rows would replace it";
    ::close(fd);
    return false;
  }
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = 0;
    if (const records::Errno err = records::call_retrying(
            [&] { return got = ::read(fd, buffer, sizeof buffer); });
        err.failed()) {
      mistake = std::string("cannot be read: ") + std::strerror(err.value());
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return read_previous_rows(text, mistake);
}

const char* change_of(const char* directory, const LogOutcome& outcome) {
  const auto [first, last] =
      g_previous.by_name.equal_range(key_of(directory, outcome.log));
  if (first == last) return "new";
  // The first row of the name is the one compared; none of them is gone.
  const PreviousRow* compared = nullptr;
  for (auto it = first; it != last; ++it) {
    PreviousRow& row = g_previous.rows[it->second];
    row.matched = true;
    if (compared == nullptr || &row < compared) compared = &row;
  }
  return same_row(outcome, *compared) ? "same" : "changed";
}

const PreviousRow* compared_row(const char* directory, TextPiece log) {
  const auto [first, last] =
      g_previous.by_name.equal_range(key_of(directory, log));
  const PreviousRow* compared = nullptr;
  for (auto it = first; it != last; ++it) {
    const PreviousRow& row = g_previous.rows[it->second];
    if (compared == nullptr || &row < compared) compared = &row;
  }
  return compared;
}

void visit_gone_rows(const char* directory,
                     const std::function<void(const PreviousRow&)>& visit) {
  std::string shown;
  append_as_utf8(directory, shown);
  for (const PreviousRow& row : g_previous.rows) {
    if (!row.matched && row.column(RowColumn::directory) == shown) visit(row);
  }
}

size_t previous_row_count() { return g_previous.rows.size(); }

}  // namespace summary
