// working_fields.h - the widths and kinds of the fields a run works in.
//
// The fields themselves belong to objects: a log's scan (LogScan,
// scan_log.h) and the run (RunState, run_driver.cc). Their names follow the
// log format's words in lower case: pcr_file for PCRFILE, and so on.
#ifndef VARNABY_SUMMARY_WORKING_FIELDS_H_
#define VARNABY_SUMMARY_WORKING_FIELDS_H_

#include <cstdint>

#include "records/fixed_field.h"
#include "records/record_format.h"

namespace summary {

inline constexpr int32_t kListingEntries = 500;
inline constexpr int32_t kLineWidth = 150;
// A listing line holds a whole name and, for a link, a whole target: as
// wide as the widest read. A log's name (FILELOG) holds the longest of the two,
// a link's target (4096 bytes with the system's PATH_MAX).
inline constexpr int32_t kListingLineWidth = records::kMaxReadWidth;
inline constexpr int32_t kLogNameWidth = 4096;
// The problem line that names a log pads the name to these columns, the
// width FILELOG had when it held 50 columns.
inline constexpr int32_t kLogNameShownColumns = 50;
static_assert(kLineWidth <= records::kMaxReadWidth);

using LineField = records::FixedField<kLineWidth>;
using ListingLineField = records::FixedField<kListingLineWidth>;

}  // namespace summary

#endif  // VARNABY_SUMMARY_WORKING_FIELDS_H_
