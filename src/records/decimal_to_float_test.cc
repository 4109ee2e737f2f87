#include "records/decimal_to_float.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "frame/floating_point_mode.h"
#include "records/free_real.h"

namespace records {
namespace {

// Switches the flush-to-zero mode on for its lifetime, then restores the
// caller's mode, so no other test sees it.
class FlushToZeroMode {
 public:
  FlushToZeroMode() : saved_(frame::floating_point_control()) {
    frame::set_flush_to_zero_mode();
  }
  ~FlushToZeroMode() { frame::restore_floating_point_control(saved_); }
  FlushToZeroMode(const FlushToZeroMode&) = delete;
  FlushToZeroMode& operator=(const FlushToZeroMode&) = delete;

 private:
  frame::FloatingPointControl saved_;
};

std::string describe(const FloatConversion& c) {
  if (c.overflow) return "overflow";
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", std::bit_cast<uint32_t>(c.value));
  return text;
}

constexpr FloatConversion real(float value) { return {false, value}; }
constexpr FloatConversion kOverflow = {true, 0.0f};

// `written` is an optional '-' and digits with at most one point; the value
// is that times 10^power.
FloatConversion convert(std::string_view written, int64_t power) {
  DecimalNumber number;
  bool after_point = false;
  for (const char c : written) {
    if (c == '-') {
      number.negative = true;
    } else if (c == '.') {
      after_point = true;
    } else {
      append_digit(number, c - '0', after_point);
    }
  }
  add_to_exponent(number, power);
  return decimal_to_float(number);
}

struct ConversionCase {
  std::string_view written;
  int64_t power;
  FloatConversion expected;
};

void expect_conversions(std::span<const ConversionCase> cases) {
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.written << " e" << c.power);
    EXPECT_EQ(describe(convert(c.written, c.power)), describe(c.expected));
  }
}

// Midpoints between neighbouring reals, and one unit of the 38th digit
// either side of them.
constexpr ConversionCase kHalfwayCases[] = {
    {"16777217", 0, real(0x1p24f)},         // tie: down to the even 2^24
    {"16777219", 0, real(0x1.000004p24f)},  // tie: up to the even side
    {"-16777217", 0, real(-0x1p24f)},       // ties are symmetric
    {"16777217.000000000000000000000000000001", 0, real(0x1.000002p24f)},
    {"16777216.999999999999999999999999999999", 0, real(0x1p24f)},
    {"1.000000059604644775390625", 0, real(1.0f)},  // 1 + 2^-24: tie, down
    {"1.0000000596046447753906250000000000001", 0, real(0x1.000002p0f)},
    {"1.0000000596046447753906249999999999999", 0, real(1.0f)},
    {"1.000000178813934326171875", 0, real(0x1.000004p0f)},  // tie, up
    {"1.0000001788139343261718749999999999999", 0, real(0x1.000002p0f)},
    {"1000000178813934326171875", -24, real(0x1.000004p0f)},  // same tie
    // Leading zeros, before or after the point, are not significant.
    {"00000000000000000000000000000000000000000000000016777219", 0,
     real(0x1.000004p24f)},
    {"0.00000000000000000000000000000000000000000000000016777219", 56,
     real(0x1.000004p24f)},
    {"0.1", 0, real(0.1f)},
    {"123.45", 0, real(123.45f)},
};

TEST(DecimalToFloat, RoundsToNearestWithTiesToEven) {
  expect_conversions(kHalfwayCases);
}

// Digits after the 38th significant one are dropped, never rounded in.
constexpr ConversionCase kLongDigitCases[] = {
    // A 39th digit of 9 leaves the value below the tie.
    {"1.00000017881393432617187499999999999999", 0, real(0x1.000002p0f)},
    {"1.000000178813934326171874999999999999999999", 0, real(0x1.000002p0f)},
    // A 39th digit of 1 does not lift an exact tie.
    {"16777217.0000000000000000000000000000001", 0, real(0x1p24f)},
    // Dropped digits still place the point: 1 and sixty zeros is 1e60.
    {"1000000000000000000000000000000000000000000000000000000000000", -40,
     real(1e20f)},
    {"1000000000000000000000000000000000000000000000000000000000000", -10,
     kOverflow},
    {".00000000000000000000000000000000000000000000000001", 0, real(0.0f)},
};

TEST(DecimalToFloat, KeepsOnlyThirtyEightSignificantDigits) {
  expect_conversions(kLongDigitCases);
}

// The ends of the range: overflow, the normal-subnormal border, underflow.
constexpr ConversionCase kRangeCases[] = {
    {"3.4028235", 38, real(0x1.fffffep127f)},
    {"340282346638528859811704183484516925440", 0, real(0x1.fffffep127f)},
    // 3.4028235677973366e38 is the double nearest the overflow midpoint,
    // but as a decimal it lies below it.
    {"3.4028235677973366", 38, real(0x1.fffffep127f)},
    {"3.4028235677973367", 38, kOverflow},
    // The midpoint is 340282356779733661637539395458142568448: 39 digits.
    {"3.4028235677973366163753939545814256844", 38, real(0x1.fffffep127f)},
    {"3.4028235677973366163753939545814256845", 38, kOverflow},
    {"340282356779733661637539395458142568448", 0, real(0x1.fffffep127f)},
    {"-3.4028235677973366163753939545814256845", 38, kOverflow},
    {"-3.4028235", 38, real(-0x1.fffffep127f)},
    {"1", 39, kOverflow},
    {"1", 999'999'999'999, kOverflow},
    {"1", INT64_MAX, kOverflow},
    // Smallest normal, and the midpoint below it (2^-126 - 2^-150).
    {"1.1754943508222875079687365372222456778", -38, real(0x1p-126f)},
    {"1.1754942807573642917278829910357665133", -38, real(0x1.fffffcp-127f)},
    {"1.1754942807573642917278829910357665134", -38, real(0x1p-126f)},
    // Smallest subnormal, half of it (2^-150) and three halves of it.
    {"1.4", -45, real(0x1p-149f)},
    {"1.4012984643248170709237295832899161312", -45, real(0x1p-149f)},
    {"7.0064923216240853546186479164495806564", -46, real(0.0f)},
    {"7.0064923216240853546186479164495806565", -46, real(0x1p-149f)},
    {"-7.0064923216240853546186479164495806564", -46, real(-0.0f)},
    {"-7.0064923216240853546186479164495806565", -46, real(-0x1p-149f)},
    {"2.1019476964872256063855943749348741969", -45, real(0x1p-149f)},
    {"2.1019476964872256063855943749348741970", -45, real(0x1p-148f)},
    {"1", -40, real(1e-40f)},
    {"1", -50, real(0.0f)},
    {"-1", -50, real(-0.0f)},
    {"1", -999'999'999'999, real(0.0f)},
    {"99999999999999999999999999999999999999", INT64_MIN, real(0.0f)},
    // Zero keeps its sign whatever the exponent.
    {"0", 0, real(0.0f)},
    {"-0.000", 0, real(-0.0f)},
    {"0", 999'999'999'999, real(0.0f)},
    {"-0", -999'999'999'999, real(-0.0f)},
};

TEST(DecimalToFloat, HandlesTheEndsOfTheRange) {
  expect_conversions(kRangeCases);
}

TEST(DecimalToFloat, IgnoresTheFlushToZeroMode) {
  FlushToZeroMode mode;
  // The mode is really on: arithmetic on a subnormal now gives zero.
  volatile float smallest = 0x1p-149f;
  volatile float one = 1.0f;
  EXPECT_EQ(std::bit_cast<uint32_t>(smallest * one), 0u);
  expect_conversions(kHalfwayCases);
  expect_conversions(kLongDigitCases);
  expect_conversions(kRangeCases);
}

// Differential test against the C library ---------------------------------

// A decimal written in random ways: the reader gets it in its own syntax,
// strtof the same value cut to 38 significant digits in C syntax.
struct RandomDecimal {
  char sign = 0;  // '+', '-' or 0 for none
  std::string digits;
  size_t point = std::string::npos;  // digits before the point; npos: none
  int64_t power = 0;
  char exponent_form = 0;  // 0: none; D, E, Q in either case; '+': bare sign
};

std::string with_point(const RandomDecimal& d, const std::string& digits) {
  std::string text;
  if (d.sign != 0) text += d.sign;
  text += digits;
  if (d.point != std::string::npos) {
    text.insert(text.size() - digits.size() + d.point, ".");
  }
  return text;
}

std::string reader_text(const RandomDecimal& d) {
  std::string text = with_point(d, d.digits);
  const std::string magnitude =
      std::to_string(d.power < 0 ? 0 - static_cast<uint64_t>(d.power)
                                 : static_cast<uint64_t>(d.power));
  if (d.exponent_form == 0) return text;
  if (d.exponent_form == '+') {
    return text + (d.power < 0 ? "-" : "+") + magnitude;
  }
  return text + d.exponent_form + (d.power < 0 ? "-" : "") + magnitude;
}

// Digits after the 38th significant one become zeros; the point stays. The
// 38 is written out: the rule is checked, not the reader's constant.
std::string oracle_text(const RandomDecimal& d) {
  std::string digits = d.digits;
  int significant = 0;
  for (char& c : digits) {
    if (significant > 0 || c != '0') ++significant;
    if (significant > 38) c = '0';
  }
  return with_point(d, digits) + "e" + std::to_string(d.power);
}

std::string random_digits(std::mt19937_64& rng, size_t count) {
  std::string digits(count, '0');
  switch (rng() % 4) {
    case 0:  // runs of nines and zeros, near powers of ten
      for (char& c : digits) c = rng() % 2 ? '9' : '0';
      break;
    case 1: {  // a short head, then zeros: exact values and ties
      const size_t head = std::min<size_t>(count, rng() % 12);
      for (size_t i = 0; i < head; ++i) {
        digits[i] = static_cast<char>('0' + rng() % 10);
      }
      break;
    }
    default:
      for (char& c : digits) c = static_cast<char>('0' + rng() % 10);
  }
  return digits;
}

// A midpoint between two neighbouring reals, printed with a random number
// of digits, so that it lands just above, just below or exactly on it.
void near_midpoint(std::mt19937_64& rng, RandomDecimal& d) {
  // Any finite non-negative real; its upper neighbour may be 2^128.
  const auto bits = static_cast<uint32_t>(rng() % 0x7F800000u);
  const double low = std::bit_cast<float>(bits);
  const double high = bits == 0x7F7FFFFFu
                          ? std::ldexp(1.0, 128)
                          : static_cast<double>(std::bit_cast<float>(bits + 1));
  const int precision = static_cast<int>(rng() % 45);
  char text[80];
  std::snprintf(text, sizeof text, "%.*e", precision, (low + high) / 2);
  const std::string_view printed = text;
  const size_t e = printed.find('e');
  d.digits = std::string(printed.substr(0, 1));
  if (e > 2) d.digits += printed.substr(2, e - 2);
  d.point = 1;
  d.power = std::strtoll(text + e + 1, nullptr, 10);
}

RandomDecimal random_decimal(std::mt19937_64& rng) {
  RandomDecimal d;
  const char signs[] = {0, '+', '-'};
  d.sign = signs[rng() % 3];
  if (rng() % 5 == 0) {
    near_midpoint(rng, d);
  } else {
    d.digits = random_digits(rng, 1 + rng() % 45);
    const size_t places = d.digits.size() + 1;
    d.point = rng() % 4 == 0 ? std::string::npos : rng() % places;
    const size_t before_point =
        d.point == std::string::npos ? d.digits.size() : d.point;
    if (rng() % 8 == 0) {  // far out of range, with many exponent digits
      int64_t limit = 1;
      for (uint64_t n = 2 + rng() % 17; n > 0; --n) limit *= 10;
      d.power = static_cast<int64_t>(rng() % static_cast<uint64_t>(limit));
      if (rng() % 2) d.power = -d.power;
    } else {  // the value's size spread over the whole range and past it
      d.power = -52 + static_cast<int64_t>(rng() % 97) -
                static_cast<int64_t>(before_point);
    }
  }
  const char forms[] = {'D', 'E', 'Q', 'd', 'e', 'q', '+'};
  d.exponent_form = forms[rng() % 7];
  if (d.power == 0 && rng() % 2) d.exponent_form = 0;
  return d;
}

std::string describe(const FreeRealResult& r) {
  if (r.status == FreeRealStatus::null) return "null";
  if (r.status == FreeRealStatus::failed) {
    return "failure " + std::to_string(static_cast<int>(r.error));
  }
  return describe(FloatConversion{false, r.value});
}

std::string expected_reading(const std::string& oracle) {
  char* end = nullptr;
  const float value = std::strtof(oracle.c_str(), &end);
  if (*end != '\0') return "oracle did not read " + oracle;
  // strtof rounds to infinity from the overflow midpoint on.
  if (std::isinf(value)) return "failure 64";
  return describe(FloatConversion{false, value});
}

TEST(DecimalToFloat, ReaderAgreesWithStrtofOnRandomTexts) {
  constexpr int kTexts = 300'000;
  std::mt19937_64 rng(20240611);
  int disagreements = 0;
  for (int i = 0; i < kTexts; ++i) {
    const RandomDecimal d = random_decimal(rng);
    const std::string text = reader_text(d);
    const std::string expected = expected_reading(oracle_text(d));
    const std::string got = describe(parse_free_real(text));
    std::string got_flushing;
    {
      FlushToZeroMode mode;
      got_flushing = describe(parse_free_real(text));
    }
    if (got == expected && got_flushing == expected) continue;
    if (++disagreements <= 10) {
      ADD_FAILURE() << text << ": expected " << expected << ", got " << got
                    << " (" << got_flushing << " flushing to zero)";
    }
  }
  std::cout << "texts tried: " << kTexts << ", disagreements: " << disagreements
            << "\n";
  RecordProperty("texts_tried", kTexts);
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace records
