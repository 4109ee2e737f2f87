#include "records/decimal_to_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "frame/testing/flush_to_zero_mode.h"
#include "records/testing/describe.h"

namespace records {
namespace {

using frame::FlushToZeroMode;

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

}  // namespace
}  // namespace records
