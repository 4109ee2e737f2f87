#include "records/free_real.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "frame/report.h"
#include "records/decimal_to_float.h"
#include "records/float_layout.h"

namespace records {
namespace {

using frame::ErrorNumber;

constexpr size_t kNotFound = TextPiece::npos;

FreeRealResult value_of(float value) {
  return {FreeRealStatus::value, value, {}};
}

FreeRealResult null_value() { return {FreeRealStatus::null, 0.0f, {}}; }

FreeRealResult failure(ErrorNumber number) {
  return {FreeRealStatus::failed, 0.0f, number};
}

FreeRealResult syntax_error() {
  return failure(ErrorNumber::list_directed_syntax);
}

FreeRealResult conversion_error() {
  return failure(ErrorNumber::input_conversion);
}

// Character classes. Text is bytes: no locale, ASCII letters only.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_letter(char c) { return lower(c) >= 'a' && lower(c) <= 'z'; }
bool is_exponent_letter(char c) {
  const char l = lower(c);
  return l == 'd' || l == 'e' || l == 'q';
}
bool is_word_letter(char c) { return lower(c) == 'i' || lower(c) == 'n'; }
bool is_logical_letter(char c) { return lower(c) == 't' || lower(c) == 'f'; }

bool ends_number_field(char c) {
  return is_blank_or_tab(c) || c == ',' || c == '/' || c == ')' || c == '*';
}

// Words do not end at a comma or an asterisk: "Inf,5" is one (bad) word.
bool ends_word(char c) { return is_blank_or_tab(c) || c == ')' || c == '/'; }

size_t skip_spaces(TextPiece text, size_t pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos;
}

// Whether `text` at `pos` spells `word` in any mix of case.
bool spells_at(TextPiece text, size_t pos, TextPiece word) {
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(text[pos + i]) != word[i]) return false;
  }
  return true;
}

// Infinity and NaN words --------------------------------------------------

enum class WordKind { infinity, nan };

struct WordMatch {
  size_t end;  // kNotFound when no word stands at the position
  WordKind kind;
};

// Matches the longest of Infinity, Inf, NaN(chars) and NaN at `pos`, where
// the chars are letters, digits and underscores.
WordMatch match_word(TextPiece text, size_t pos) {
  constexpr TextPiece kInfinity = "infinity";
  constexpr TextPiece kInf = "inf";
  constexpr TextPiece kNan = "nan";
  if (spells_at(text, pos, kInfinity)) {
    return {pos + kInfinity.size(), WordKind::infinity};
  }
  if (spells_at(text, pos, kInf)) {
    return {pos + kInf.size(), WordKind::infinity};
  }
  if (!spells_at(text, pos, kNan)) return {kNotFound, WordKind::nan};
  pos += kNan.size();
  if (pos == text.size() || text[pos] != '(') return {pos, WordKind::nan};
  size_t close = pos + 1;
  while (
      close < text.size() &&
      (is_digit(text[close]) || is_letter(text[close]) || text[close] == '_')) {
    ++close;
  }
  if (close == text.size() || text[close] != ')') return {pos, WordKind::nan};
  return {close + 1, WordKind::nan};
}

float word_value(WordKind kind, bool negative) {
  const uint32_t sign = negative ? kSignBit : 0;
  // A quiet NaN without payload; it keeps the written sign, as infinity does.
  constexpr uint32_t kInfinityBits = kInfinityExponent << kMantissaBits;
  const uint32_t magnitude =
      kind == WordKind::infinity ? kInfinityBits : kInfinityBits | kQuietNanBit;
  return std::bit_cast<float>(sign | magnitude);
}

// Number shapes -----------------------------------------------------------

struct RealShape {
  size_t end;  // one past the shape; kNotFound when there is no digit
  DecimalNumber number;
};

// Reads exponent digits, held near kExponentCap once past it, so that
// 1e99999999999999999999 stays huge and nothing overflows.
size_t read_exponent_digits(TextPiece text, size_t pos, int64_t& power) {
  power = 0;
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    power = power < kExponentCap ? power * 10 + (text[pos] - '0') : power;
  }
  return pos;
}

// Reads the longest prefix at `pos` of the form: optional sign, digits with
// at most one point, optional exponent. The exponent is a letter D, E or Q
// with an optional sign and digits (none means 0), or a sign and digits
// (1.5-3 is 0.0015).
RealShape read_real_shape(TextPiece text, size_t pos) {
  RealShape shape = {kNotFound, {}};
  if (pos < text.size() && is_sign(text[pos])) {
    shape.number.negative = text[pos++] == '-';
  }
  bool any_digit = false;
  bool after_point = false;
  for (; pos < text.size(); ++pos) {
    if (is_digit(text[pos])) {
      append_digit(shape.number, text[pos] - '0', after_point);
      any_digit = true;
    } else if (text[pos] == '.' && !after_point) {
      after_point = true;
    } else {
      break;
    }
  }
  if (!any_digit) return shape;

  const bool letter = pos < text.size() && is_exponent_letter(text[pos]);
  if (letter) ++pos;
  // A sign belongs to the exponent only when digits follow it.
  const bool signed_power =
      pos + 1 < text.size() && is_sign(text[pos]) && is_digit(text[pos + 1]);
  const bool negative_power = signed_power && text[pos] == '-';
  if (signed_power) ++pos;
  int64_t power = 0;
  if (letter || signed_power) pos = read_exponent_digits(text, pos, power);
  add_to_exponent(shape.number, negative_power ? -power : power);
  shape.end = pos;
  return shape;
}

// Converts a number field that passed the character checks; whatever the
// shape cannot place ("1+2+3", "15e5.3", "Infinite") fails the conversion.
FreeRealResult convert_field(TextPiece field) {
  size_t start = 0;
  const bool negative = !field.empty() && field[0] == '-';
  if (!field.empty() && is_sign(field[0])) start = 1;
  if (start < field.size() && is_word_letter(field[start])) {
    const WordMatch word = match_word(field, start);
    if (word.end != field.size()) return conversion_error();
    return value_of(word_value(word.kind, negative));
  }
  const RealShape shape = read_real_shape(field, 0);
  if (shape.end != field.size()) return conversion_error();
  const FloatConversion converted = decimal_to_float(shape.number);
  if (converted.overflow) return conversion_error();
  return value_of(converted.value);
}

// Number fields -----------------------------------------------------------

struct NumberField {
  bool well_formed;  // false: a character that cannot stand in it (59)
  size_t begin;
  size_t end;  // the terminator's position, or the end of the piece
};

// An infinity or NaN word runs to the next blank, tab, closing parenthesis
// or slash; after N a parenthesised part belongs to it.
size_t end_of_word(TextPiece text, size_t letter) {
  const bool nan_word = lower(text[letter]) == 'n';
  size_t pos = letter;
  while (pos < text.size() && !ends_word(text[pos])) {
    if (nan_word && text[pos] == '(') {
      const size_t close = text.find(')', pos + 1);
      if (close == kNotFound) return text.size();
      pos = close;
    }
    ++pos;
  }
  return pos;
}

// Takes the field that begins at `begin`, checking each character as it
// goes; the first offence ends the read.
NumberField take_number_field(TextPiece text, size_t begin) {
  const NumberField bad = {false, begin, begin};
  bool digit_since_sign = false;  // a digit after the start or the last sign
  bool after_sign = false;        // the previous character was a sign
  bool point_seen = false;
  bool letter_seen = false;
  size_t pos = begin;
  for (; pos < text.size() && !ends_number_field(text[pos]); ++pos) {
    const char c = text[pos];
    const bool was_after_sign = after_sign;
    after_sign = false;
    if (is_digit(c)) {
      digit_since_sign = true;
    } else if (is_sign(c)) {
      if (was_after_sign) return bad;
      after_sign = true;
      digit_since_sign = false;
    } else if (c == '.') {
      if (point_seen) return bad;
      point_seen = true;
    } else if (is_exponent_letter(c)) {
      if (letter_seen || !digit_since_sign) return bad;
      letter_seen = true;
    } else if (is_word_letter(c) &&
               (pos == begin || (pos == begin + 1 && was_after_sign))) {
      return {true, begin, end_of_word(text, pos)};
    } else {
      return bad;
    }
  }
  if (!digit_since_sign) return bad;
  return {true, begin, pos};
}

// A repeat count: an optional sign and digits that fit a 32-bit signed int.
bool is_repeat_count(TextPiece count) {
  size_t pos = 0;
  const bool negative = !count.empty() && count[0] == '-';
  if (!count.empty() && is_sign(count[0])) pos = 1;
  if (pos == count.size()) return false;
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  for (; pos < count.size(); ++pos) {
    if (!is_digit(count[pos])) return false;
    magnitude = magnitude * 10 + (count[pos] - '0');
    if (magnitude > limit) return false;
  }
  return true;
}

// Values that begin with a delimiter ---------------------------------------

// A quoted text never gives a number: closed, it fails the conversion; left
// open, or broken by a NUL or a line feed, it is a syntax error.
FreeRealResult read_text_constant(TextPiece text, size_t open) {
  const char delimiter = text[open];
  for (size_t pos = open + 1; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\0' || c == '\n') return syntax_error();
    if (c != delimiter) continue;
    const bool doubled = pos + 1 < text.size() && text[pos + 1] == delimiter;
    if (!doubled) return conversion_error();
    ++pos;  // a doubled delimiter stands for one character of the text
  }
  return syntax_error();
}

// The second number of a pair: a sign, then digits or a word. It is checked
// and dropped. Returns where it ends, or kNotFound.
size_t skip_pair_number(TextPiece text, size_t pos) {
  size_t start = pos;
  if (start < text.size() && is_sign(text[start])) ++start;
  const WordMatch word = match_word(text, start);
  if (word.end != kNotFound) return word.end;
  return read_real_shape(text, pos).end;
}

// "(first, second)": the first number is the value. The whole pair is
// checked before the value is converted, so a piece that ends inside a pair
// is always a syntax error.
FreeRealResult read_pair(TextPiece text, size_t open) {
  const size_t begin = skip_spaces(text, open + 1);
  if (begin == text.size()) return syntax_error();
  const NumberField first = take_number_field(text, begin);
  if (!first.well_formed) return syntax_error();
  size_t pos = skip_spaces(text, first.end);
  if (pos == text.size() || text[pos] != ',') return syntax_error();
  pos = skip_pair_number(text, skip_spaces(text, pos + 1));
  if (pos == kNotFound) return syntax_error();
  pos = skip_spaces(text, pos);
  if (pos == text.size() || text[pos] != ')') return syntax_error();
  return convert_field(text.substr(first.begin, first.end - first.begin));
}

// Values marked by their first character -----------------------------------

// Whether the value at `pos` is marked by its first character (or two)
// rather than being a number field.
bool starts_marked_value(TextPiece text, size_t pos) {
  switch (text[pos]) {
    case ',':
    case '/':
    case '\'':
    case '"':
    case '(':
    case ')':
      return true;
    case '.':
      return pos + 1 < text.size() && is_logical_letter(text[pos + 1]);
    default:
      return false;
  }
}

// REQUIRES: starts_marked_value(text, pos), and a comma here is the second.
FreeRealResult read_marked_value(TextPiece text, size_t pos) {
  switch (text[pos]) {
    case ',':  // two commas stand for a value left out
    case '/':
      return null_value();
    case '(':
      return read_pair(text, pos);
    case ')':
      return syntax_error();
    case '.':  // .TRUE. and .FALSE., or any word after the point's letter
      return value_of(lower(text[pos + 1]) == 't' ? -1.0f : 0.0f);
    default:
      return read_text_constant(text, pos);
  }
}

size_t skip_space_before_value(TextPiece text, size_t pos) {
  while (pos < text.size() &&
         (is_blank_or_tab(text[pos]) || text[pos] == '\n')) {
    ++pos;
  }
  return pos;
}

}  // namespace

FreeRealResult parse_free_real(TextPiece piece) {
  size_t pos = 0;
  bool comma_seen = false;
  for (;;) {
    pos = skip_space_before_value(piece, pos);
    if (pos == piece.size()) {
      return failure(ErrorNumber::end_of_file_during_read);
    }
    if (piece[pos] == ',' && !comma_seen) {
      // Taken as the separator after an earlier value, outside the piece.
      comma_seen = true;
      ++pos;
      continue;
    }
    if (starts_marked_value(piece, pos)) return read_marked_value(piece, pos);

    const NumberField field = take_number_field(piece, pos);
    if (!field.well_formed) return syntax_error();
    const TextPiece text = piece.substr(field.begin, field.end - field.begin);
    if (field.end == piece.size() || piece[field.end] != '*') {
      return convert_field(text);
    }
    // The field was a repeat count. It is not used, since one value is
    // wanted: the value follows the asterisk, found afresh from there, where
    // a comma stands for a value left out.
    if (!is_repeat_count(text)) return conversion_error();
    pos = field.end + 1;
    if (pos == piece.size() || is_blank_or_tab(piece[pos])) return null_value();
    comma_seen = true;
  }
}

bool read_free_real(TextPiece piece, float& target) {
  const FreeRealResult result = parse_free_real(piece);
  switch (result.status) {
    case FreeRealStatus::value:
      target = result.value;
      return true;
    case FreeRealStatus::null:
      return false;
    case FreeRealStatus::failed:
      frame::report_failure(result.error, kInternalReadUnit, kInternalReadFile,
                            0);
  }
  return false;  // not reached: the report ends the run
}

}  // namespace records
