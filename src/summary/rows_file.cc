#include "summary/rows_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "records/line_file_opening.h"
#include "records/system_errno.h"
#include "summary/log_outcome.h"
#include "summary/utf8_text.h"

namespace summary {
namespace {

using records::TextPiece;

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kMalformedCsv = "a malformed CSV record";
constexpr const char* kNoJsonRow = "no JSON object of the rows";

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

// A name the rows write: no NUL, which no file name holds and which parts
// the directory from the log where rows are matched.
bool is_name(std::string_view text) {
  return text.find('\0') == std::string_view::npos;
}

// The length of `text` kept as UTF-8: a byte that is no UTF-8 becomes the
// three of U+FFFD.
size_t utf8_length(std::string_view text) {
  size_t length = 0;
  while (!text.empty()) {
    const size_t sequence = utf8_sequence(text);
    length += sequence == 0 ? kReplacementCharacter.size() : sequence;
    text.remove_prefix(sequence == 0 ? 1 : sequence);
  }
  return length;
}

// Whether the columns of one row hold what the rows write there, no
// longer than they write it, the names as they are kept.
bool columns_fit(const ColumnTexts& c) {
  for (size_t i = 0; i < kRowColumns; ++i) {
    const auto column = static_cast<RowColumn>(i);
    const bool name =
        column == RowColumn::directory || column == RowColumn::log ||
        column == RowColumn::control_file || column == RowColumn::factor_value;
    if (c[i].size() > kColumns[i].longest ||
        (name && utf8_length(c[i]) > kColumns[i].longest)) {
      return false;
    }
  }
  const auto at = [&](RowColumn column) -> const std::string& {
    return c[index_of(column)];
  };
  return is_name(at(RowColumn::directory)) && is_name(at(RowColumn::log)) &&
         is_whole_number(at(RowColumn::entry)) &&
         is_boolean(at(RowColumn::examined)) &&
         is_outcome(at(RowColumn::outcome)) &&
         is_boolean(at(RowColumn::stochastic)) &&
         is_real_text(at(RowColumn::cpu_seconds)) &&
         is_real_text(at(RowColumn::factor_number)) &&
         (at(RowColumn::size).empty() || is_whole_number(at(RowColumn::size)));
}

// JSON Lines ---------------------------------------------------------------

// Makes `line` text that a strict JSON reader takes as the rows' reader
// always took it: a byte that is no UTF-8 becomes U+FFFD, as in the names
// the CSV rows are matched by, and so does an escaped half of a surrogate
// pair without its other half (as other programs write a name's stray
// byte), rewritten in place as "\ufffd".
void make_well_formed(std::string& line) {
  for (TextPiece rest = line; !rest.empty();) {
    const size_t length = utf8_sequence(rest);
    if (length == 0) {
      std::string well_formed;
      append_as_utf8(line, well_formed);
      line.swap(well_formed);
      break;
    }
    rest.remove_prefix(length);
  }
  const auto code_at = [&](size_t at, uint32_t& code) {
    if (line.size() - at < 6 || line[at] != '\\' || line[at + 1] != 'u') {
      return false;
    }
    const char* const digits = line.data() + at + 2;
    const auto result = std::from_chars(digits, digits + 4, code, 16);
    return result.ec == std::errc() && result.ptr == digits + 4;
  };
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] != '\\') continue;
    uint32_t code = 0;
    if (!code_at(at, code)) {
      ++at;  // the escaped character is no escape itself
      continue;
    }
    uint32_t low = 0;
    if (code >= 0xD800 && code <= 0xDBFF && code_at(at + 6, low) &&
        low >= 0xDC00 && low <= 0xDFFF) {
      at += 11;  // a whole pair
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      line.replace(at + 2, 4, "fffd");
      at += 5;
    } else {
      at += 5;
    }
  }
}

// Reads one JSON object into the columns of a row, as events of the JSON
// reader: values of the known keys checked as they come, other keys and
// whatever they hold passed over.
class RowObject final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit RowObject(ColumnTexts& columns) : columns_(columns) {
    for (std::string& column : columns_) column.clear();
  }

  // A whole object, with every column that every row has.
  bool complete() const {
    if (!ended_) return false;
    for (size_t i = 0; i < kFirstRowColumns; ++i) {
      if (!seen_[i]) return false;
    }
    return true;
  }

  bool null() override { return value(Kind::null, ""); }
  bool boolean(bool v) override {
    return value(Kind::boolean, v ? "true" : "false");
  }
  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return integer(v); }
  bool number_float(number_float_t, const string_t& text) override {
    return value(Kind::number, text);
  }
  bool string(string_t& text) override { return value(Kind::string, text); }
  bool binary(binary_t&) override { return false; }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      column_ = -1;
      for (size_t i = 0; i < kRowColumns; ++i) {
        if (name == kColumns[i].name) column_ = static_cast<int>(i);
      }
    }
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return depth_ > 0 && open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Kind { string, number, boolean, null };

  bool open() {
    // An object or array is the value of no column.
    if (depth_ == 1 && column_ >= 0) return false;
    ++depth_;
    return true;
  }

  bool close() {
    if (--depth_ == 0) ended_ = true;
    return true;
  }

  template <typename Integer>
  bool integer(Integer v) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return value(
        Kind::number,
        std::string_view(text, static_cast<size_t>(result.ptr - text)));
  }

  bool value(Kind kind, std::string_view text) {
    if (depth_ == 0) return false;  // a line that is no object
    if (depth_ > 1 || column_ < 0) return true;
    const auto i = static_cast<size_t>(column_);
    seen_[i] = true;
    return as_column(static_cast<RowColumn>(i), kind, text, columns_[i]);
  }

  // The value as the column's text, as the CSV rows write it.
  static bool as_column(RowColumn column, Kind kind, std::string_view text,
                        std::string& out) {
    out.clear();
    switch (column) {
      case RowColumn::entry:
      case RowColumn::size:
        if (kind == Kind::null && column == RowColumn::size) return true;
        out = text;
        return kind == Kind::number;
      case RowColumn::examined:
      case RowColumn::stochastic:
        out = text;
        return kind == Kind::boolean;
      case RowColumn::cpu_seconds:
      case RowColumn::factor_number:
        return real_column(kind, text, out);
      case RowColumn::directory:
      case RowColumn::log:
      case RowColumn::outcome:
        out = text;
        return kind == Kind::string;
      case RowColumn::control_file:
      case RowColumn::factor:
      case RowColumn::factor_value:
      case RowColumn::modified:
        out = text;
        return kind == Kind::string || kind == Kind::null;
      default:
        break;
    }
    return false;
  }

  // A real: none, a number, or the strings the rows write for the values
  // that are not numbers.
  static bool real_column(Kind kind, std::string_view text, std::string& out) {
    switch (kind) {
      case Kind::null:
        return true;
      case Kind::number:
        out = text;
        return true;
      case Kind::string:
        if (text == "NaN") out = "nan";
        if (text == "Infinity") out = "inf";
        if (text == "-Infinity") out = "-inf";
        return !out.empty();
      case Kind::boolean:
        break;
    }
    return false;
  }

  ColumnTexts& columns_;
  std::array<bool, kRowColumns> seen_ = {};
  int depth_ = 0;
  int column_ = -1;  // the column of the last key at depth 1; -1 for none
  bool ended_ = false;
};

// The file ------------------------------------------------------------------

// What is wrong with reading `fd` when it is the file that standard output
// writes; nullptr when it is not that file.
const char* standard_output_mistake(int fd) {
  struct stat file;
  struct stat out;
  if (::fstat(fd, &file) != 0 || ::fstat(STDOUT_FILENO, &out) != 0 ||
      !S_ISREG(file.st_mode) || file.st_dev != out.st_dev ||
      file.st_ino != out.st_ino) {
    return nullptr;
  }
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0) {
    return "is standard output too: the rows would be added to it; write "
           "them to another file";
  }
  if (file.st_size == 0) {
    return "is standard output too: the shell emptied it ('>') before the "
           "program started, so its earlier rows are gone; write the rows "
           "to another file";
  }
  return "is standard output too: the rows would overwrite it; write them "
         "to another file";
}

std::string read_mistake(int error) {
  return std::string("cannot be read: ") + std::strerror(error);
}

}  // namespace

bool RowsFileReader::wrong(size_t line, const char* why) {
  mistake_ = "line " + std::to_string(line) + " is not a row: " + why;
  return false;
}

bool RowsFileReader::keep(size_t line) {
  const PreviousRow* const earlier = rows_.keep(columns_, line);
  if (earlier == nullptr) return true;
  mistake_ = "lines " + std::to_string(earlier->line) + " and " +
             std::to_string(line) + " are both rows of the log '" +
             columns_[index_of(RowColumn::log)] + "' in '" +
             columns_[index_of(RowColumn::directory)] + "'";
  return false;
}

bool RowsFileReader::take(TextPiece bytes) {
  if (!mistake_.empty()) return false;
  switch (format_) {
    case Format::unknown:
      head_.append(bytes);
      // The byte order mark and the first byte after it tell the format.
      return head_.size() <= kUtf8ByteOrderMark.size() || start();
    case Format::csv:
      return take_csv(bytes);
    case Format::json:
      return take_json(bytes);
  }
  return false;
}

bool RowsFileReader::start() {
  std::string head;
  head.swap(head_);
  TextPiece bytes = head;
  // A spreadsheet that saved the CSV again may have put a byte order mark
  // in front of it.
  if (bytes.starts_with(kUtf8ByteOrderMark)) {
    bytes.remove_prefix(kUtf8ByteOrderMark.size());
  }
  format_ = !bytes.empty() && bytes.front() == '{' ? Format::json : Format::csv;
  return format_ == Format::json ? take_json(bytes) : take_csv(bytes);
}

bool RowsFileReader::finish() {
  if (!mistake_.empty()) return false;
  if (format_ == Format::unknown && !start()) return false;
  if (format_ == Format::json) {
    return line_text_.empty() || take_json_line();
  }
  if (!record_started_) return true;  // an empty file holds no rows
  switch (csv_state_) {
    case CsvState::quoted:
    case CsvState::cr_after_quote:
      return wrong(record_line_, kMalformedCsv);
    case CsvState::plain:
      // A record may end in CR LF, or CR at the end of the file.
      if (!field_.empty() && field_.back() == '\r') field_.pop_back();
      break;
    case CsvState::field_start:
    case CsvState::quote_in_quoted:
      break;
  }
  return end_csv_field() && end_csv_record();
}

// JSON Lines: one object per line -------------------------------------------

bool RowsFileReader::take_json(TextPiece bytes) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const TextPiece piece = bytes.substr(0, end);
    if (piece.size() > kLongestRow - line_text_.size()) {
      return wrong(line_, "longer than any row the program writes");
    }
    line_text_.append(piece);
    if (end == TextPiece::npos) break;
    bytes.remove_prefix(end + 1);
    if (!take_json_line()) return false;
    line_text_.clear();
    ++line_;
  }
  return true;
}

bool RowsFileReader::take_json_line() {
  make_well_formed(line_text_);
  RowObject row(columns_);
  if (!nlohmann::json::sax_parse(line_text_.data(),
                                 line_text_.data() + line_text_.size(), &row) ||
      !row.complete() || !columns_fit(columns_)) {
    return wrong(line_, kNoJsonRow);
  }
  return keep(line_);
}

// CSV: RFC 4180 records, a quoted field may hold line feeds -----------------

bool RowsFileReader::take_csv(TextPiece bytes) {
  for (const char c : bytes) {
    if (!record_started_) {
      record_started_ = true;
      record_line_ = line_;
      record_bytes_ = 0;
    }
    // The line feed that may end the record is not counted.
    if (++record_bytes_ > kLongestRow &&
        (c != '\n' || record_bytes_ > kLongestRow + 1)) {
      return wrong(record_line_, "longer than any row the program writes");
    }
    if (c == '\n') ++line_;
    switch (csv_state_) {
      case CsvState::field_start:
        if (c == '"') {
          csv_state_ = CsvState::quoted;
          break;
        }
        csv_state_ = CsvState::plain;
        [[fallthrough]];
      case CsvState::plain:
        if (c == ',') {
          if (!end_csv_field()) return false;
          csv_state_ = CsvState::field_start;
        } else if (c == '\n') {
          // A record may end in CR LF.
          if (!field_.empty() && field_.back() == '\r') field_.pop_back();
          if (!end_csv_field() || !end_csv_record()) return false;
        } else if (c == '"') {
          return wrong(record_line_, kMalformedCsv);  // in a plain field
        } else {
          field_.push_back(c);
        }
        break;
      case CsvState::quoted:
        if (c == '"') {
          csv_state_ = CsvState::quote_in_quoted;
        } else {
          field_.push_back(c);
        }
        break;
      case CsvState::quote_in_quoted:
        if (c == '"') {
          field_.push_back('"');
          csv_state_ = CsvState::quoted;
        } else if (c == ',') {
          if (!end_csv_field()) return false;
          csv_state_ = CsvState::field_start;
        } else if (c == '\n') {
          if (!end_csv_field() || !end_csv_record()) return false;
        } else if (c == '\r') {
          csv_state_ = CsvState::cr_after_quote;
        } else {
          return wrong(record_line_, kMalformedCsv);  // after the quote
        }
        break;
      case CsvState::cr_after_quote:
        if (c != '\n') return wrong(record_line_, kMalformedCsv);
        if (!end_csv_field() || !end_csv_record()) return false;
        break;
    }
  }
  return true;
}

bool RowsFileReader::end_csv_field() {
  if (!header_read_) {
    // A header field names the column of the fields under it: the first
    // field of a column's name does.
    int column = -1;
    for (size_t i = 0; i < kRowColumns; ++i) {
      if (field_ != kColumns[i].name || header_has_[i]) continue;
      header_has_[i] = true;
      column = static_cast<int>(i);
    }
    column_at_.push_back(column);
  } else if (field_index_ >= column_at_.size()) {
    return wrong(record_line_, "not as many fields as the header");
  } else if (const int column = column_at_[field_index_]; column >= 0) {
    columns_[static_cast<size_t>(column)].swap(field_);
  }
  ++field_index_;
  field_.clear();
  return true;
}

bool RowsFileReader::end_csv_record() {
  record_started_ = false;
  csv_state_ = CsvState::field_start;
  const size_t fields = field_index_;
  field_index_ = 0;
  if (!header_read_) return take_csv_header();
  if (fields != column_at_.size()) {
    return wrong(record_line_, "not as many fields as the header");
  }
  if (!columns_fit(columns_)) {
    return wrong(record_line_, "a column that holds no such value");
  }
  return keep(record_line_);
}

bool RowsFileReader::take_csv_header() {
  // The first ten columns are needed; the others, missing, read empty.
  for (size_t i = 0; i < kFirstRowColumns; ++i) {
    if (!header_has_[i])
      return wrong(record_line_, "no CSV header of the rows");
  }
  header_read_ = true;
  return true;
}

bool read_rows_text(TextPiece text, PreviousRows& rows, std::string& mistake) {
  RowsFileReader reader(rows);
  if (!reader.take(text) || !reader.finish()) {
    mistake = reader.mistake();
    return false;
  }
  return true;
}

bool read_rows_file(const char* path, PreviousRows& rows,
                    std::string& mistake) {
  int fd = -1;
  if (const records::Errno err =
          records::open_retrying(path, O_RDONLY | O_CLOEXEC, fd);
      err.failed()) {
    mistake = read_mistake(err.value());
    return false;
  }
  if (const char* const why = standard_output_mistake(fd)) {
    mistake = why;
    ::close(fd);
    return false;
  }
  RowsFileReader reader(rows);
  char buffer[64 * 1024];
  bool read = true;
  for (;;) {
    ssize_t got = 0;
    if (const records::Errno err = records::call_retrying(
            [&] { return got = ::read(fd, buffer, sizeof buffer); });
        err.failed()) {
      mistake = read_mistake(err.value());
      read = false;
      break;
    }
    if (got == 0) {
      read = reader.finish();
      break;
    }
    if (!reader.take(TextPiece(buffer, static_cast<size_t>(got)))) {
      read = false;
      break;
    }
  }
  ::close(fd);
  if (!read && mistake.empty()) mistake = reader.mistake();
  return read;
}

}  // namespace summary
