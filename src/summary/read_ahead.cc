#include "summary/read_ahead.h"

#include <algorithm>

#include "records/read_ahead.h"
#include "summary/log_name.h"
#include "summary/working_fields.h"

namespace summary {
namespace {

// Logs handed over ahead of the one examined: all the read-ahead holds.
constexpr int32_t kReadAheadWindow = records::kReadAheadSlots;

// A walk of fewer logs is over before a thread of its own would pay.
constexpr int32_t kFewestLogs = 2 * kReadAheadWindow;

// Asking for a log's bytes costs a system call, for nothing when the page
// cache holds the logs already. So it is asked when a read of the walk
// had to wait for the disk, and stops when this many lines have gone by
// without one: its own success then looks like a warm cache, and the next
// wait starts it again.
constexpr int32_t kLinesWithoutWait = 4 * kReadAheadWindow;

// The last listing line handed over so far.
int32_t g_read_ahead_through = 0;
// The waits seen at the last call, and the line the last new one was seen at.
int64_t g_waits_seen = 0;
int32_t g_line_of_last_wait = 0;
bool g_unavailable = false;

// True when reading ahead the bytes from line `k` pays: the disk kept a
// read of the walk waiting not long ago.
bool cache_is_cold(int32_t k) {
  const int64_t waits = records::reads_waited_for();
  if (waits != g_waits_seen) {
    g_waits_seen = waits;
    g_line_of_last_wait = k;
  }
  return g_waits_seen > 0 && k - g_line_of_last_wait <= kLinesWithoutWait;
}

}  // namespace

void read_ahead_listing(int32_t k, int32_t table_first, int32_t first,
                        int32_t last) {
  if (g_unavailable || last - first + 1 < kFewestLogs) return;
  const bool fetch_bytes = cache_is_cold(k);
  const int32_t table_last = table_first + kListingEntries - 1;
  const int32_t through = std::min({k + kReadAheadWindow, last, table_last});
  int32_t line = std::max({g_read_ahead_through, k, first - 1}) + 1;
  for (; line <= through; ++line) {
    const records::TextPiece text =
        records::trim_text(NAMEFILES[line - table_first].piece());
    if (text.empty()) continue;
    int32_t column;
    const records::AheadStatus status =
        records::read_ahead_file(log_name_in(text, column), fetch_bytes);
    if (status == records::AheadStatus::unavailable) g_unavailable = true;
    if (status != records::AheadStatus::taken) break;
  }
  g_read_ahead_through = std::max(g_read_ahead_through, line - 1);
}

}  // namespace summary
