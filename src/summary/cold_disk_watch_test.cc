#include "summary/cold_disk_watch.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace summary {
namespace {

constexpr int32_t kStretch = ColdDiskWatch::kStretch;

// The walk over `lines` lines from `from`, a read waiting on every line
// when `cold`, on none else; the line at which the disk was found cold, or
// 0.
int32_t walk(ColdDiskWatch& watch, int32_t from, int32_t lines, bool cold,
             int64_t& waits) {
  for (int32_t line = from; line < from + lines; ++line) {
    if (cold) ++waits;
    if (watch.disk_is_cold(line, waits)) return line;
  }
  return 0;
}

TEST(ColdDiskWatch, HalfAStretchOfWaitsIsCold) {
  struct Case {
    int32_t waits_in_stretch;
    bool cold;
  };
  const Case cases[] = {{0, false},
                        {1, false},
                        {kStretch / 2 - 1, false},
                        {kStretch / 2, true},
                        {kStretch, true}};
  for (const Case& c : cases) {
    ColdDiskWatch watch(6, 100);
    for (int32_t line = 6; line < 6 + kStretch; ++line) {
      EXPECT_FALSE(watch.disk_is_cold(line, 100)) << line;
    }
    EXPECT_EQ(watch.disk_is_cold(6 + kStretch, 100 + c.waits_in_stretch),
              c.cold)
        << c.waits_in_stretch;
  }
}

TEST(ColdDiskWatch, WaitsSpreadOverAWarmWalkAreNotCold) {
  ColdDiskWatch watch(1, 0);
  int64_t waits = 0;
  for (int32_t line = 1; line < 100000; ++line) {
    if (line % 7 == 0) ++waits;  // a page the cache let go, now and then
    ASSERT_FALSE(watch.disk_is_cold(line, waits)) << line;
  }
}

// A pause that the disk ends again at once doubles, up to the longest; a
// walk that stays warm for a while after a start has the shortest again.
TEST(ColdDiskWatch, PausesGrowWhileTheDiskStaysCold) {
  ColdDiskWatch watch(1, 0);
  int64_t waits = 0;
  int32_t line = 1;
  const int32_t expected[] = {1024, 2048, 4096, 8192, 16384, 16384};
  for (const int32_t pause : expected) {
    const int32_t cold_at = walk(watch, line, 4 * kStretch, true, waits);
    ASSERT_NE(cold_at, 0);
    watch.pause_at(cold_at);
    EXPECT_FALSE(watch.pause_is_over(cold_at + pause - 1)) << pause;
    EXPECT_TRUE(watch.pause_is_over(cold_at + pause)) << pause;
    line = cold_at + pause;
    watch.resume_at(line, waits);
  }
  // Warm for longer than the quick stretches, then a cold run of logs.
  EXPECT_EQ(walk(watch, line, 20 * kStretch, false, waits), 0);
  line += 20 * kStretch;
  const int32_t cold_at = walk(watch, line, 4 * kStretch, true, waits);
  ASSERT_NE(cold_at, 0);
  watch.pause_at(cold_at);
  EXPECT_TRUE(watch.pause_is_over(cold_at + ColdDiskWatch::kShortestPause));
  EXPECT_FALSE(
      watch.pause_is_over(cold_at + ColdDiskWatch::kShortestPause - 1));
}

}  // namespace
}  // namespace summary
