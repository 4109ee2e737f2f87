#include "summary/read_ahead_window.h"

#include <algorithm>

#include "records/line_buffer.h"
#include "records/read_ahead.h"
#include "summary/log_name.h"

namespace summary {
namespace {

// Logs handed over ahead of the one examined: all the read-ahead holds.
constexpr int32_t kReadAheadWindow = records::kReadAheadSlots;

// A walk of fewer logs is over before a thread of its own would pay.
constexpr int32_t kFewestLogs = 2 * kReadAheadWindow;

// Asking for a log's bytes costs a system call, for nothing when the page
// cache holds the logs already. So it is asked when a read had to wait for
// the disk, and stops when this many lines have gone by without one: its
// own success then looks like a warm cache, and the next wait starts it
// again.
constexpr int32_t kLinesWithoutWait = 4 * kReadAheadWindow;

}  // namespace

bool ReadAheadWindow::cache_is_cold(int32_t k) {
  const int64_t waits = records::reads_waited_for();
  if (waits != waits_seen_) {
    waits_seen_ = waits;
    line_of_last_wait_ = k;
  }
  return waits_seen_ > 0 && k - line_of_last_wait_ <= kLinesWithoutWait;
}

void ReadAheadWindow::hand_on(const ListingTable& table, int32_t k,
                              int32_t first, int32_t last) {
  if (unavailable_ || last - first + 1 < kFewestLogs) return;
  const bool fetch_bytes = cache_is_cold(k);
  const int32_t through = std::min({k + kReadAheadWindow, last, table.last()});
  int32_t line = std::max({through_, k, first - 1}) + 1;
  for (; line <= through; ++line) {
    const records::TextPiece text = table.text(line);
    if (text.empty()) continue;
    int32_t column;
    const records::AheadStatus status =
        records::read_ahead_file(log_name_in(text, column), fetch_bytes);
    if (status == records::AheadStatus::unavailable) unavailable_ = true;
    if (status != records::AheadStatus::taken) break;
  }
  through_ = std::max(through_, line - 1);
}

}  // namespace summary
