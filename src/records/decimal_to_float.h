// decimal_to_float.h - exact conversion of a decimal number to a 4-byte real.
//
// The digits are gathered one at a time, left to right, into integers: the
// first 38 significant digits count, later ones only move the decimal point.
// The conversion then rounds once to the nearest 4-byte real, ties to even,
// in integer arithmetic only, so its result does not depend on the
// flush-to-zero or denormals-are-zero mode of the floating-point unit.
#ifndef VARNABY_RECORDS_DECIMAL_TO_FLOAT_H_
#define VARNABY_RECORDS_DECIMAL_TO_FLOAT_H_

#include <cstdint>

namespace records {

// Significant digits kept; the rest of a long number is dropped, not rounded.
inline constexpr int32_t kKeptDigits = 38;

// A decimal number: (high * 10^low_count + low) * 10^exponent.
struct DecimalNumber {
  bool negative = false;
  uint64_t high = 0;        // the first (up to 19) significant digits
  uint64_t low = 0;         // the next (up to 19) significant digits
  int32_t digit_count = 0;  // significant digits kept, 0 to kKeptDigits
  int64_t exponent = 0;     // power of ten; see add_to_exponent()
};

// Takes the next digit (0 to 9) of the number as written. Leading zeros are
// not significant; `after_point` says whether the digit follows the point.
void append_digit(DecimalNumber& number, int digit, bool after_point);

// A written exponent is held at this size: far beyond any that changes the
// result, and far from overflowing while the digits are read or added.
inline constexpr int64_t kExponentCap = 1'000'000'000'000'000;

// Adds a written exponent, first held within +-kExponentCap.
void add_to_exponent(DecimalNumber& number, int64_t power);

struct FloatConversion {
  bool overflow;  // the magnitude rounds beyond the largest finite real
  float value;    // meaningful when !overflow; zero keeps the number's sign
};

// The nearest 4-byte real, ties to even; subnormal or signed zero below the
// normal range; overflow at or beyond the midpoint between the largest
// finite real and 2^128.
FloatConversion decimal_to_float(const DecimalNumber& number);

}  // namespace records

#endif  // VARNABY_RECORDS_DECIMAL_TO_FLOAT_H_
