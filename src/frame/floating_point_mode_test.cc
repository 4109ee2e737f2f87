#include "frame/floating_point_mode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "frame/testing/flush_to_zero_mode.h"

namespace frame {
namespace {

using Limits = std::numeric_limits<float>;

// Operands pass through volatile storage, so that the compiler cannot work
// the results out itself and the processor's mode decides them.
float multiply(float a, float b) {
  volatile float x = a;
  volatile float y = b;
  return x * y;
}

float divide(float a, float b) {
  volatile float x = a;
  volatile float y = b;
  return x / y;
}

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// Sets the mode for a test and puts the test runner's back afterwards.
class FlushToZeroModeTest : public testing::Test {
 private:
  FlushToZeroMode mode_;
};

TEST_F(FlushToZeroModeTest, TinyResultsBecomeZeroOfTheirSign) {
  EXPECT_EQ(bits(multiply(Limits::min(), 0.5f)), bits(0.0f));
  EXPECT_EQ(bits(multiply(-Limits::min(), 0.5f)), bits(-0.0f));
  EXPECT_EQ(bits(divide(Limits::min(), 3.0f)), bits(0.0f));
  // The smallest normal value itself stays.
  EXPECT_EQ(bits(multiply(Limits::min(), 1.0f)), bits(Limits::min()));
}

TEST_F(FlushToZeroModeTest, SubnormalOperandsCountAsZero) {
  EXPECT_EQ(bits(multiply(Limits::denorm_min(), 0x1p100f)), bits(0.0f));
  EXPECT_EQ(bits(multiply(-Limits::denorm_min(), 0x1p100f)), bits(-0.0f));
}

TEST_F(FlushToZeroModeTest, NothingTraps) {
  EXPECT_EQ(divide(1.0f, 0.0f), Limits::infinity());
  EXPECT_EQ(divide(-1.0f, 0.0f), -Limits::infinity());
  EXPECT_TRUE(std::isnan(divide(0.0f, 0.0f)));
  EXPECT_EQ(multiply(Limits::max(), 2.0f), Limits::infinity());
  EXPECT_EQ(divide(1.0f, 3.0f), 1.0f / 3.0f);
}

TEST(FloatingPointMode, RestoringPutsSubnormalResultsBack) {
  const FloatingPointControl saved = floating_point_control();
  set_flush_to_zero_mode();
  restore_floating_point_control(saved);
  EXPECT_EQ(floating_point_control(), saved);
  EXPECT_EQ(bits(multiply(Limits::min(), 0.5f)), bits(Limits::min()) / 2);
}

}  // namespace
}  // namespace frame
