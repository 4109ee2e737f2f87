// read_ahead_window.h - the logs that come next in the listing, handed to
// the read-ahead (records/read_ahead.h) while the walk examines one, so
// that finding and opening them (and on a cold disk, reading them)
// overlaps the walk's own work.
#ifndef VARNABY_SUMMARY_READ_AHEAD_WINDOW_H_
#define VARNABY_SUMMARY_READ_AHEAD_WINDOW_H_

#include <cstdint>

#include "summary/listing_table.h"

namespace summary {

// Thread: walk only. How far the walk has handed the listing on.
class ReadAheadWindow {
 public:
  // The walk is at listing line `k`, and examines the lines `first` to
  // `last`.
  // Hands the read-ahead the logs of the examined lines after `k` that the
  // table holds, up to a window of them, each once: only the lines that
  // came into the window since the last call cost anything.
  void hand_on(const ListingTable& table, int32_t k, int32_t first,
               int32_t last);

 private:
  // True when reading ahead the bytes from line `k` pays: the disk kept a
  // read waiting not long ago.
  bool cache_is_cold(int32_t k);

  // The last listing line handed over so far.
  int32_t through_ = 0;
  // The waits seen at the last call, and the line the last new one was
  // seen at.
  int64_t waits_seen_ = 0;
  int32_t line_of_last_wait_ = 0;
  bool unavailable_ = false;
};

}  // namespace summary

#endif  // VARNABY_SUMMARY_READ_AHEAD_WINDOW_H_
