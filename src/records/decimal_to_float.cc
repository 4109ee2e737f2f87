#include "records/decimal_to_float.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "records/float_layout.h"
#include "records/require.h"

namespace records {
namespace {

// The value's bounds in powers of ten that decide it without arithmetic:
// 10^39 is beyond 2^128, and 10^-46 is below half the smallest subnormal
// (2^-150, about 7.0e-46). Between them the big integers below stay small.
constexpr int64_t kOverflowPowerOfTen = 39;
constexpr int64_t kZeroPowerOfTen = -46;

// Digits that the first word of a DecimalNumber holds: 10^19 - 1 is below
// 2^64.
constexpr int32_t kHighDigits = 19;
static_assert(kKeptDigits == 2 * kHighDigits);

// Bits of the quotient that the rounding step receives: 24 for the mantissa
// and one or two below it, so the rounding bit is always there.
constexpr int32_t kQuotientBits = 26;

// The number of significant bits of `value`, 0 to 32.
int32_t bit_count(uint32_t value) {
  return static_cast<int32_t>(std::bit_width(value));
}

// A fixed-size unsigned integer on the stack, just large enough for the
// scaled numerators and denominators of decimal_to_float (about 305 bits).
class BigUnsigned {
 public:
  explicit BigUnsigned(uint64_t value) {
    words_[0] = static_cast<uint32_t>(value);
    words_[1] = static_cast<uint32_t>(value >> 32);
  }

  void multiply(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& word : words_) {
      const uint64_t product = uint64_t{word} * factor + carry;
      word = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    require(carry == 0, "a product fits the big integer");
  }

  void multiply_by_power_of_ten(int32_t power) {
    require(power >= 0, "a power of ten to multiply by is not negative");
    for (; power >= 9; power -= 9) multiply(1'000'000'000u);
    uint32_t rest = 1;
    for (; power > 0; --power) rest *= 10;
    multiply(rest);
  }

  void add(uint64_t value) {
    uint64_t carry = value;
    for (uint32_t& word : words_) {
      if (carry == 0) return;
      const uint64_t sum = uint64_t{word} + static_cast<uint32_t>(carry);
      word = static_cast<uint32_t>(sum);
      carry = (carry >> 32) + (sum >> 32);
    }
    require(carry == 0, "a sum fits the big integer");
  }

  // REQUIRES: *this >= other.
  void subtract(const BigUnsigned& other) {
    uint64_t borrow = 0;
    for (int i = 0; i < kWords; ++i) {
      const uint64_t difference =
          uint64_t{words_[i]} - other.words_[i] - borrow;
      words_[i] = static_cast<uint32_t>(difference);
      borrow = (difference >> 32) & 1;
    }
    require(borrow == 0, "a big integer is subtracted only from a larger one");
  }

  void shift_left(int32_t bits) {
    require(bits >= 0 && bit_length() + bits <= kWords * 32,
            "a shifted big integer fits");
    const int32_t word_shift = bits / 32;
    const int32_t bit_shift = bits % 32;
    for (int i = kWords - 1; i >= 0; --i) {
      const int from = i - word_shift;
      uint64_t pair = 0;  // words_[from] above words_[from - 1]
      if (from >= 0) pair = uint64_t{words_[from]} << 32;
      if (from >= 1) pair |= words_[from - 1];
      words_[i] = static_cast<uint32_t>((pair << bit_shift) >> 32);
    }
  }

  void shift_right_one() {
    for (int i = 0; i < kWords; ++i) {
      const uint32_t above = i + 1 < kWords ? words_[i + 1] : 0;
      words_[i] = (words_[i] >> 1) | (above << 31);
    }
  }

  int32_t bit_length() const {
    for (int i = kWords - 1; i >= 0; --i) {
      if (words_[i] != 0) return i * 32 + bit_count(words_[i]);
    }
    return 0;
  }

  bool is_zero() const { return bit_length() == 0; }

  friend bool operator>=(const BigUnsigned& a, const BigUnsigned& b) {
    for (int i = kWords - 1; i >= 0; --i) {
      if (a.words_[i] != b.words_[i]) return a.words_[i] > b.words_[i];
    }
    return true;
  }

 private:
  static constexpr int kWords = 11;
  uint32_t words_[kWords] = {};  // least significant first
};

FloatConversion float_from_bits(uint32_t bits) {
  return {false, std::bit_cast<float>(bits)};
}

FloatConversion signed_zero(bool negative) {
  return float_from_bits(negative ? kSignBit : 0);
}

constexpr FloatConversion kOverflow = {true, 0.0f};

BigUnsigned significand(const DecimalNumber& number) {
  BigUnsigned value(number.high);
  const int32_t low_count = number.digit_count - kHighDigits;
  if (low_count > 0) {
    value.multiply_by_power_of_ten(low_count);
    value.add(number.low);
  }
  return value;
}

// floor(numerator / denominator) for a quotient known to be below
// 2^kQuotientBits; leaves the remainder in `numerator`.
uint32_t divide(BigUnsigned& numerator, BigUnsigned denominator) {
  denominator.shift_left(kQuotientBits - 1);
  uint32_t quotient = 0;
  for (int32_t bit = kQuotientBits - 1; bit >= 0; --bit) {
    quotient <<= 1;
    if (numerator >= denominator) {
      numerator.subtract(denominator);
      quotient |= 1;
    }
    if (bit > 0) denominator.shift_right_one();
  }
  return quotient;
}

// Rounds quotient * 2^scale (plus a fraction of 2^scale when `inexact`) to a
// 4-byte real, ties to even.
FloatConversion round_to_float(uint32_t quotient, int32_t scale, bool inexact,
                               bool negative) {
  if (quotient == 0) return signed_zero(negative);
  const int32_t top = scale + bit_count(quotient) - 1;
  int32_t ulp = std::max(top - kMantissaBits, kSubnormalUlpExponent);
  const int32_t dropped = ulp - scale;
  require(dropped >= 1 && dropped < kQuotientBits,
          "the rounding drops some but not all bits of the quotient");
  uint32_t mantissa = quotient >> dropped;
  const uint32_t half = uint32_t{1} << (dropped - 1);
  const uint32_t rest = quotient & ((half << 1) - 1);
  const bool above_half = rest > half || (rest == half && inexact);
  const bool tie = rest == half && !inexact;
  if (above_half || (tie && (mantissa & 1) != 0)) ++mantissa;
  if (mantissa == kHiddenBit << 1) {  // rounded up to the next power of two
    mantissa >>= 1;
    ++ulp;
  }
  if (mantissa == 0) return signed_zero(negative);
  // Below kHiddenBit only at the subnormal ulp, whose exponent field is 0.
  const uint32_t exponent_field =
      mantissa < kHiddenBit
          ? 0
          : static_cast<uint32_t>(ulp + kMantissaBits + kExponentBias);
  if (exponent_field >= kInfinityExponent) return kOverflow;
  return float_from_bits((negative ? kSignBit : 0) |
                         (exponent_field << kMantissaBits) |
                         (mantissa & kFractionMask));
}

}  // namespace

void append_digit(DecimalNumber& number, int digit, bool after_point) {
  require(digit >= 0 && digit <= 9, "a digit is 0 to 9");
  if (number.digit_count == 0 && digit == 0) {  // a leading zero
    if (after_point) --number.exponent;
    return;
  }
  if (number.digit_count == kKeptDigits) {  // dropped, only places the point
    if (!after_point) ++number.exponent;
    return;
  }
  uint64_t& word = number.digit_count < kHighDigits ? number.high : number.low;
  word = word * 10 + static_cast<uint64_t>(digit);
  ++number.digit_count;
  if (after_point) --number.exponent;
}

void add_to_exponent(DecimalNumber& number, int64_t power) {
  number.exponent += std::clamp(power, -kExponentCap, kExponentCap);
}

FloatConversion decimal_to_float(const DecimalNumber& number) {
  if (number.digit_count == 0) return signed_zero(number.negative);
  // The value lies in [10^(digit_count - 1 + exponent), 10^(digit_count +
  // exponent)); settle the far ranges before any big-integer work.
  if (number.digit_count - 1 + number.exponent >= kOverflowPowerOfTen) {
    return kOverflow;
  }
  if (number.digit_count + number.exponent <= kZeroPowerOfTen) {
    return signed_zero(number.negative);
  }
  const auto power = static_cast<int32_t>(number.exponent);

  // value = numerator / denominator, both integers.
  BigUnsigned numerator = significand(number);
  BigUnsigned denominator(1);
  if (power >= 0) {
    numerator.multiply_by_power_of_ten(power);
  } else {
    denominator.multiply_by_power_of_ten(-power);
  }

  // floor(log2 value) is `estimate` or one less. Scaling by 2^-scale puts
  // the integer part of the value in 25 or 26 bits, or, deep in the
  // subnormal range, keeps one bit below the smallest subnormal.
  const int32_t estimate = numerator.bit_length() - denominator.bit_length();
  const int32_t scale =
      std::max(estimate - (kQuotientBits - 1), kSubnormalUlpExponent - 1);
  if (scale < 0) {
    numerator.shift_left(-scale);
  } else {
    denominator.shift_left(scale);
  }
  const uint32_t quotient = divide(numerator, denominator);
  return round_to_float(quotient, scale, !numerator.is_zero(), number.negative);
}

}  // namespace records
