#include "summary/number_fields.h"

#include <bit>
#include <cstring>

namespace summary {
namespace {

using records::TextPiece;

// Writes `text` right-aligned into `out`, blank-padded on the left.
template <size_t N>
TextPiece right_aligned(const char* text, size_t size, char (&out)[N]) {
  std::memset(out, ' ', N - size);
  std::memcpy(out + N - size, text, size);
  return {out, N};
}

// Digits of `value` written backwards from `end`; returns the first digit.
char* put_digits(uint64_t value, char* end) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// |value| * 1000, rounded to the nearest integer with ties to even, for a
// finite value below 2^34 (larger ones never fit the field).
uint64_t thousandths(uint32_t exponent_bits, uint32_t fraction) {
  uint64_t significand = fraction;
  int shift = static_cast<int>(exponent_bits) - 150;  // value = sig * 2^shift
  if (exponent_bits != 0) {
    significand |= 1u << 23;
  } else {
    shift = -149;  // subnormal
  }
  const uint64_t scaled = significand * 1000;  // below 2^34: no overflow
  if (shift >= 0) return scaled << shift;
  if (shift <= -63) return 0;  // below half a thousandth
  const uint64_t quotient = scaled >> -shift;
  const uint64_t remainder = scaled & ((uint64_t{1} << -shift) - 1);
  const uint64_t half = uint64_t{1} << (-shift - 1);
  const bool up = remainder > half || (remainder == half && (quotient & 1));
  return quotient + (up ? 1 : 0);
}

}  // namespace

TextPiece count_field(int32_t value, char (&out)[kCountColumns]) {
  char digits[kCountColumns];
  char* const end = digits + kCountColumns;
  const uint64_t magnitude =
      value < 0
          ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(value))
          : static_cast<uint64_t>(value);
  char* first = put_digits(magnitude, end);
  if (value < 0) *--first = '-';
  return right_aligned(first, static_cast<size_t>(end - first), out);
}

TextPiece fixed_point_field(float value, char (&out)[kFixedPointColumns]) {
  const auto bits = std::bit_cast<uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const uint32_t exponent_bits = (bits >> 23) & 0xFF;
  const uint32_t fraction = bits & 0x7FFFFF;
  if (exponent_bits == 0xFF) {
    if (fraction != 0) return right_aligned("NaN", 3, out);
    return negative ? right_aligned("-Infinity", 9, out)
                    : right_aligned("Infinity", 8, out);
  }
  // 2^34 and beyond has at least 11 integer digits: never fits.
  constexpr uint32_t kExponentOf2To34 = 127 + 34;
  if (exponent_bits >= kExponentOf2To34) {
    std::memset(out, '*', kFixedPointColumns);
    return {out, kFixedPointColumns};
  }
  const uint64_t scaled = thousandths(exponent_bits, fraction);
  char text[24];
  char* const end = text + sizeof text;
  char* first = put_digits(scaled / 1000, end - 4);
  put_digits(1000 + scaled % 1000, end);  // three digits with leading zeros
  end[-4] = '.';  // put_digits wrote the thousands digit over the point
  // A negative zero is written without its sign; any other negative value,
  // however small, keeps it.
  if (negative && (exponent_bits | fraction) != 0) *--first = '-';
  const auto size = static_cast<size_t>(end - first);
  if (size > kFixedPointColumns) {
    std::memset(out, '*', kFixedPointColumns);
    return {out, kFixedPointColumns};
  }
  return right_aligned(first, size, out);
}

}  // namespace summary
