// free_real_fuzz - any piece of up to 141 bytes through parse_free_real.
//
// Every piece must give a value, a null value or one of the reader's three
// failures, without reading a byte outside the piece. A piece that is a
// plain decimal number must convert to exactly the 4-byte real that strtof
// gives for the same number cut to its first 38 significant digits.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_entry.h"
#include "records/decimal_to_float.h"
#include "records/free_real.h"

namespace {

using frame::ErrorNumber;
using records::FreeRealResult;
using records::FreeRealStatus;
using records::TextPiece;

// The longest piece the scan hands over: columns IPOS+9 to 150 of LINE.
constexpr size_t kLongestPiece = 141;

[[noreturn]] void disagree(TextPiece piece, const char* what) {
  std::fprintf(stderr, "free_real_fuzz: %s for piece '%.*s'\n", what,
               static_cast<int>(piece.size()), piece.data());
  std::abort();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }

// The parts of a plain decimal number: an optional sign, digits with at
// most one point, and an optional exponent of E or e, an optional sign and
// digits (none at all means 0, but a sign needs digits after it).
struct PlainNumber {
  bool negative = false;
  std::string digits;    // every mantissa digit as written, no point
  int64_t point_at = 0;  // how many of `digits` stand before the point
  int64_t exponent = 0;  // held near +-10^6, beyond any that matters
};

bool parse_plain(TextPiece text, PlainNumber& number) {
  size_t pos = 0;
  if (pos < text.size() && is_sign(text[pos])) {
    number.negative = text[pos++] == '-';
  }
  bool point_seen = false;
  for (; pos < text.size(); ++pos) {
    if (is_digit(text[pos])) {
      number.digits += text[pos];
      if (!point_seen) ++number.point_at;
    } else if (text[pos] == '.' && !point_seen) {
      point_seen = true;
    } else {
      break;
    }
  }
  if (number.digits.empty()) return false;
  if (pos == text.size()) return true;
  if (text[pos] != 'e' && text[pos] != 'E') return false;
  ++pos;
  bool negative_power = false;
  if (pos < text.size() && is_sign(text[pos])) {
    negative_power = text[pos++] == '-';
    if (pos == text.size()) return false;
  }
  for (; pos < text.size(); ++pos) {
    if (!is_digit(text[pos])) return false;
    if (number.exponent < 1'000'000) {
      number.exponent = number.exponent * 10 + (text[pos] - '0');
    }
  }
  if (negative_power) number.exponent = -number.exponent;
  return true;
}

// The same number as strtof text: "0." and the first 38 significant
// digits, then the power of ten that puts the point back where it was.
std::string cut_to_kept_digits(const PlainNumber& number) {
  const size_t first = number.digits.find_first_not_of('0');
  std::string text = number.negative ? "-0." : "0.";
  if (first == std::string::npos) return text + "0";
  text += number.digits.substr(first, records::kKeptDigits);
  const int64_t power =
      number.point_at - static_cast<int64_t>(first) + number.exponent;
  return text + "e" + std::to_string(power);
}

void check_plain_number(TextPiece piece, const FreeRealResult& result) {
  PlainNumber number;
  if (!parse_plain(piece, number)) return;
  const std::string text = cut_to_kept_digits(number);
  const float expected = std::strtof(text.c_str(), nullptr);
  if (std::isinf(expected)) {
    if (result.status != FreeRealStatus::failed ||
        result.error != ErrorNumber::input_conversion) {
      disagree(piece, "no failure 64 where strtof overflows");
    }
    return;
  }
  if (result.status != FreeRealStatus::value) {
    disagree(piece, "no value for a plain number");
  }
  if (std::bit_cast<uint32_t>(result.value) !=
      std::bit_cast<uint32_t>(expected)) {
    std::fprintf(stderr, "free_real_fuzz: got %a, strtof(\"%s\") gives %a\n",
                 static_cast<double>(result.value), text.c_str(),
                 static_cast<double>(expected));
    disagree(piece, "bits differ from strtof");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kLongestPiece) return -1;  // never a piece: keep it out
  // An exactly sized heap copy, so that a read past the piece is caught.
  const std::unique_ptr<char[]> bytes(new char[size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const TextPiece piece(bytes.get(), size);

  const FreeRealResult result = records::parse_free_real(piece);
  switch (result.status) {
    case FreeRealStatus::value:
    case FreeRealStatus::null:
      break;
    case FreeRealStatus::failed:
      if (result.error != ErrorNumber::end_of_file_during_read &&
          result.error != ErrorNumber::list_directed_syntax &&
          result.error != ErrorNumber::input_conversion) {
        disagree(piece, "a failure number the reader never gives");
      }
      break;
    default:
      disagree(piece, "an unknown status");
  }
  check_plain_number(piece, result);
  return 0;
}
