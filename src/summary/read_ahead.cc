#include "summary/read_ahead.h"

#include <algorithm>

#include "records/read_ahead.h"
#include "summary/log_name.h"
#include "summary/working_fields.h"

namespace summary {
namespace {

// Logs read ahead of the one examined. Enough that a few dozen disk reads
// are in flight at once, few enough that the page cache keeps them until
// the walk gets there.
constexpr int32_t kReadAheadWindow = 32;

// Reading ahead costs four system calls a log, for nothing when the page
// cache holds the logs already. So it starts when a read of the walk had
// to wait for the disk, and stops when this many lines have gone by
// without one: its own success then looks like a warm cache, and the next
// wait starts it again.
constexpr int32_t kLinesWithoutWait = 4 * kReadAheadWindow;

// The last listing line read ahead so far.
int32_t g_read_ahead_through = 0;
// The waits seen at the last call, and the line the last new one was seen at.
int64_t g_waits_seen = 0;
int32_t g_line_of_last_wait = 0;
bool g_waited_ever = false;

// True when reading ahead from line `k` pays: the disk kept a read of the
// walk waiting not long ago.
bool cache_is_cold(int32_t k) {
  const int64_t waits = records::reads_waited_for();
  if (waits != g_waits_seen) {
    g_waits_seen = waits;
    g_line_of_last_wait = k;
    g_waited_ever = true;
  }
  return g_waited_ever && k - g_line_of_last_wait <= kLinesWithoutWait;
}

}  // namespace

void read_ahead_listing(int32_t k, int32_t table_first, int32_t last) {
  if (!cache_is_cold(k)) return;
  const int32_t table_last = table_first + kListingEntries - 1;
  const int32_t through = std::min({k + kReadAheadWindow, last, table_last});
  for (int32_t line = std::max(g_read_ahead_through, k) + 1; line <= through;
       ++line) {
    const records::TextPiece text =
        records::trim_text(NAMEFILES[line - table_first].piece());
    if (text.empty()) continue;
    int32_t column;
    records::read_ahead_file(log_name_in(text, column));
  }
  g_read_ahead_through = std::max(g_read_ahead_through, through);
}

}  // namespace summary
