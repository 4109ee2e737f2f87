// read_ahead.h - the logs that come next in the listing, read ahead while
// the walk examines one, so that a cold directory's reads overlap.
#ifndef VARNABY_SUMMARY_READ_AHEAD_H_
#define VARNABY_SUMMARY_READ_AHEAD_H_

#include <cstdint>

namespace summary {

// The walk is at listing line `k`; the table NAMEFILES holds the lines from
// `table_first` on, and `last` is the last line the walk examines. Asks the
// system to read ahead the logs of the lines after `k` that the table holds,
// up to a window of them, each once: only the lines that came into the
// window since the last call cost anything.
void read_ahead_listing(int32_t k, int32_t table_first, int32_t last);

}  // namespace summary

#endif  // VARNABY_SUMMARY_READ_AHEAD_H_
