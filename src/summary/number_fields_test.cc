/*
 * Tests the three number layouts against fixed cases: count_field at both ends of int32_t,
 * decimal_text down to the int64_t minimum, and fixed_point_field on ties, signed zeros,
 * subnormals, the width limit and the values that are not numbers. A sweep then checks
 * fixed_point_field against printf over many exponents and mantissas.
 */
#include "summary/number_fields.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace summary {
namespace {

TEST(CountField, RightAlignedInTwelveColumns) {
  struct Case {
    int32_t value;
    std::string text;
  };
  // The int32_t minimum has no positive counterpart in int32_t; count_field widens it before it
  // negates, and its eleven characters still fit in twelve columns.
  const Case cases[] = {
      {0, "           0"},
      {12, "          12"},
      {-7, "          -7"},
      {std::numeric_limits<int32_t>::max(), "  2147483647"},
      {std::numeric_limits<int32_t>::min(), " -2147483648"},
  };
  for (const Case& c : cases) {
    char out[kCountColumns];
    EXPECT_EQ(std::string(count_field(c.value, out)), c.text);
  }
}

// The sizes and entries of the rows: the widest value fills the room.
TEST(DecimalText, NoWiderThanTheValue) {
  struct Case {
    int64_t value;
    std::string text;
  };
  // The int64_t minimum fills all 20 bytes of kDecimalTextBytes: nineteen digits and the sign.
  const Case cases[] = {
      {0, "0"},
      {4198, "4198"},
      {-1, "-1"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    char out[kDecimalTextBytes];
    EXPECT_EQ(std::string(decimal_text(c.value, out)), c.text);
  }
}

float from_bits(uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(FixedPointField, RoundsTheExactValueTiesToEven) {
  struct Case {
    float value;
    std::string text;
  };
  // The value rounded is the float as stored, not the literal: 123456.78f gives .781, 0.0025f
  // rounds down and 0.0005f up. 9999998976 is the widest that fits, with ten digits, the point and
  // three decimals making 14 columns.
  const Case cases[] = {
      {0.0f, "         0.000"},
      {-0.0f, "         0.000"},  // a negative zero has no sign
      {12.5f, "        12.500"},
      {12.5f / 60.0f, "         0.208"},
      {123456.78f, "    123456.781"},
      {123456.78f / 60.0f, "      2057.613"},
      {3600.0f, "      3600.000"},
      {59.99999f, "        60.000"},
      {59.99999f / 60.0f, "         1.000"},
      {-12.5f, "       -12.500"},
      {-12.5f / 60.0f, "        -0.208"},
      {0.0625f, "         0.062"},  // ties go to the even digit
      {0.1875f, "         0.188"},
      {0.0025f, "         0.002"},  // stored just below the tie
      {0.0005f, "         0.001"},  // stored just above it
      {-0.0001f, "        -0.000"},
      {from_bits(0x80000001), "        -0.000"},  // negative subnormal
      {9999998976.0f, "9999998976.000"},
      {10000000000.0f, "**************"},
      {10000000000.0f / 60.0f, " 166666672.000"},
      {-999999936.0f, "-999999936.000"},
      {-1000000000.0f, "**************"},
      {std::numeric_limits<float>::max(), "**************"},
      {std::numeric_limits<float>::quiet_NaN(), "           NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "           NaN"},
      {std::numeric_limits<float>::infinity(), "      Infinity"},
      {-std::numeric_limits<float>::infinity(), "     -Infinity"},
  };
  for (const Case& c : cases) {
    // The trace shows the bits, since two different floats can print alike.
    SCOPED_TRACE(testing::Message()
                 << "bits 0x" << std::hex << std::bit_cast<uint32_t>(c.value));
    char out[kFixedPointColumns];
    EXPECT_EQ(std::string(fixed_point_field(c.value, out)), c.text);
  }
}

// printf rounds the exact binary value too, ties to even.
void expect_printf_agrees(uint32_t bits) {
  const float value = std::bit_cast<float>(bits);
  char expected[64];
  std::snprintf(expected, sizeof expected, "%14.3f",
                static_cast<double>(value));
  char out[kFixedPointColumns];
  const std::string got(fixed_point_field(value, out));
  // Where printf needs more than 14 columns, the field must give 14 asterisks instead of the
  // digits.
  if (std::string(expected).size() > kFixedPointColumns) {
    EXPECT_EQ(got, std::string(kFixedPointColumns, '*'));
  } else {
    EXPECT_EQ(got, expected) << "bits 0x" << std::hex << bits;
  }
}

TEST(FixedPointField, AgreesWithExactDecimalPrinting) {
  // Steps by 0x1357 through the magnitudes between the two bit patterns, and tries each with and
  // without the sign bit.
  for (uint32_t magnitude = 0x3A000000; magnitude < 0x50000000;
       magnitude += 0x1357) {
    expect_printf_agrees(magnitude);
    expect_printf_agrees(magnitude | 0x80000000u);
  }
}

}  // namespace
}  // namespace summary
