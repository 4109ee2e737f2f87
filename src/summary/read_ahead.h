// read_ahead.h - the logs that come next in the listing, handed to the
// read-ahead while the walk examines one, so that finding and opening them
// (and on a cold disk, reading them) overlaps the walk's own work.
#ifndef VARNABY_SUMMARY_READ_AHEAD_H_
#define VARNABY_SUMMARY_READ_AHEAD_H_

#include <cstdint>

namespace summary {

// The walk is at listing line `k`; the table NAMEFILES holds the lines from
// `table_first` on, and the walk examines the lines `first` to `last`.
// Hands the read-ahead the logs of the examined lines after `k` that the
// table holds, up to a window of them, each once: only the lines that came
// into the window since the last call cost anything.
void read_ahead_listing(int32_t k, int32_t table_first, int32_t first,
                        int32_t last);

}  // namespace summary

#endif  // VARNABY_SUMMARY_READ_AHEAD_H_
