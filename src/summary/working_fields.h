// working_fields.h - the program-wide fields the driver and the scan share.
//
// They live in static storage for the whole run and keep their short
// upper-case names, so that the code reads like the log format it follows.
#ifndef VARNABY_SUMMARY_WORKING_FIELDS_H_
#define VARNABY_SUMMARY_WORKING_FIELDS_H_

#include <cstdint>

#include "records/fixed_field.h"
#include "records/record_format.h"

namespace summary {

inline constexpr int32_t kListingEntries = 500;
inline constexpr int32_t kLineWidth = 150;
// A listing line holds a whole name and, for a link, a whole target: as
// wide as the widest read. FILELOG holds the longest of the two, a link's
// target (4096 bytes with the system's PATH_MAX).
inline constexpr int32_t kListingLineWidth = records::kMaxReadWidth;
inline constexpr int32_t kLogNameWidth = 4096;
// The problem line that names a log pads the name to these columns, the
// width FILELOG had when it held 50 columns.
inline constexpr int32_t kLogNameShownColumns = 50;
static_assert(kLineWidth <= records::kMaxReadWidth);

using LineField = records::FixedField<kLineWidth>;
using ListingLineField = records::FixedField<kListingLineWidth>;
using LogNameField = records::FixedField<kLogNameWidth>;

// The listing table: 500 lines of the listing from line `table_first` on,
// so that line k is NAMEFILES[k - table_first]. `table_first` is 1 until
// the walk passes line 500; each refill then moves it on by 500
// (listing_entry in run_driver.cc).
extern ListingLineField NAMEFILES[kListingEntries];
extern LogNameField FILELOG;  // the log under examination
extern LineField LINE;        // the record last read from the log
extern LineField PCRFILE;     // the summary under construction
extern bool MONTE;            // the log is a stochastic run
extern int32_t IPOS;          // column of the last keyword search
extern int32_t J;             // scratch column and counter

}  // namespace summary

#endif  // VARNABY_SUMMARY_WORKING_FIELDS_H_
