#include "summary/number_fields.h"

#include <bit>
#include <charconv>
#include <cstring>

#include "records/float_layout.h"

namespace summary {
namespace {

using records::kExponentBias;
using records::kInfinityExponent;
using records::kMantissaBits;
using records::TextPiece;

// The fixed-point field's decimals, and its value's scale: thousandths.
constexpr int kDecimals = 3;
constexpr uint64_t kPerUnit = 1000;  // 10^kDecimals

// Writes `text` right-aligned into `out`, blank-padded on the left.
template <size_t N>
TextPiece right_aligned(TextPiece text, char (&out)[N]) {
  std::memset(out, ' ', N - text.size());
  std::memcpy(out + N - text.size(), text.data(), text.size());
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
  // value = significand * 2^shift
  int shift = static_cast<int>(exponent_bits) - kExponentBias - kMantissaBits;
  if (exponent_bits != 0) {
    significand |= records::kHiddenBit;
  } else {
    shift = records::kSubnormalUlpExponent;
  }
  // Below 2^24 * 1000 < 2^34; for a value below 2^34 the shift left below
  // is at most 10 bits: no overflow.
  const uint64_t scaled = significand * kPerUnit;
  if (shift >= 0) return scaled << shift;
  // Below half a thousandth; the shifts below stay within 64 bits.
  if (shift <= -63) return 0;
  const uint64_t quotient = scaled >> -shift;
  const uint64_t remainder = scaled & ((uint64_t{1} << -shift) - 1);
  const uint64_t half = uint64_t{1} << (-shift - 1);
  const bool up = remainder > half || (remainder == half && (quotient & 1));
  return quotient + (up ? 1 : 0);
}

}  // namespace

TextPiece decimal_text(int64_t value, char (&out)[kDecimalTextBytes]) {
  const char* const end = std::to_chars(out, out + sizeof out, value).ptr;
  return {out, static_cast<size_t>(end - out)};
}

TextPiece count_field(int32_t value, char (&out)[kCountColumns]) {
  char digits[kCountColumns];
  char* const end = digits + kCountColumns;
  const uint64_t magnitude =
      value < 0
          ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(value))
          : static_cast<uint64_t>(value);
  char* first = put_digits(magnitude, end);
  if (value < 0) *--first = '-';
  return right_aligned(TextPiece(first, static_cast<size_t>(end - first)), out);
}

TextPiece fixed_point_field(float value, char (&out)[kFixedPointColumns]) {
  const auto bits = std::bit_cast<uint32_t>(value);
  const bool negative = (bits & records::kSignBit) != 0;
  const uint32_t exponent_bits = (bits >> kMantissaBits) & kInfinityExponent;
  const uint32_t fraction = bits & records::kFractionMask;
  if (exponent_bits == kInfinityExponent) {
    if (fraction != 0) return right_aligned("NaN", out);
    return right_aligned(negative ? "-Infinity" : "Infinity", out);
  }
  // 2^34 and beyond has at least 11 integer digits: never fits.
  constexpr uint32_t kExponentOf2To34 = kExponentBias + 34;
  if (exponent_bits >= kExponentOf2To34) {
    std::memset(out, '*', kFixedPointColumns);
    return {out, kFixedPointColumns};
  }
  const uint64_t scaled = thousandths(exponent_bits, fraction);
  char text[24];  // a sign, the digits of any uint64_t and the point
  char* const end = text + sizeof text;
  char* const point = end - kDecimals - 1;
  char* first = put_digits(scaled / kPerUnit, point);
  // The decimals with leading zeros: put_digits writes the leading 1 of
  // kPerUnit over the point, which is set after it.
  put_digits(kPerUnit + scaled % kPerUnit, end);
  *point = '.';
  // A negative zero is written without its sign; any other negative value,
  // however small, keeps it.
  if (negative && (exponent_bits | fraction) != 0) *--first = '-';
  const auto size = static_cast<size_t>(end - first);
  if (size > kFixedPointColumns) {
    std::memset(out, '*', kFixedPointColumns);
    return {out, kFixedPointColumns};
  }
  return right_aligned(TextPiece(first, size), out);
}

}  // namespace summary
