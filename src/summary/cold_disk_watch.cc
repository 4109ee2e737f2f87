/*
 * Counts disk waits over stretches of kStretch listing lines and decides when workers pause and
 * resume. disk_is_cold closes a stretch and starts the next, pause_at sets the line to resume at,
 * and resume_at restarts both the stretch and the quick-repeat clock.
 */
#include "summary/cold_disk_watch.h"

#include <algorithm>

namespace summary {

ColdDiskWatch::ColdDiskWatch(int32_t first_line, int64_t waits)
    : stretch_start_(first_line),
      waits_at_start_(waits),
      started_at_(first_line) {}

bool ColdDiskWatch::disk_is_cold(int32_t line, int64_t waits) {
  if (line - stretch_start_ < kStretch) return false;
  const bool cold = waits - waits_at_start_ >= kStretch / 2;
  stretch_start_ = line;
  waits_at_start_ = waits;
  return cold;
}

void ColdDiskWatch::pause_at(int32_t line) {
  const bool again_at_once = line - started_at_ <= kQuickStretches * kStretch;
  // pause_ starts at 512, so the first pause is 1 024 either way; each quick repeat doubles it (2
  // 048, 4 096, and so on) up to 16 384.
  pause_ = again_at_once ? std::min(2 * pause_, kLongestPause) : kShortestPause;
  resume_at_ = line + pause_;
}

void ColdDiskWatch::resume_at(int32_t line, int64_t waits) {
  started_at_ = line;
  stretch_start_ = line;
  waits_at_start_ = waits;
}

}  // namespace summary
