// working_fields.h - the program-wide fields the driver and the scan share.
//
// They live in static storage for the whole run and keep their short
// upper-case names, so that the code reads like the log format it follows.
#ifndef VARNABY_SUMMARY_WORKING_FIELDS_H_
#define VARNABY_SUMMARY_WORKING_FIELDS_H_

#include <cstdint>

#include "records/fixed_field.h"

namespace summary {

inline constexpr int32_t kListingEntries = 500;
inline constexpr int32_t kLineWidth = 150;
inline constexpr int32_t kLogNameWidth = 50;

using LineField = records::FixedField<kLineWidth>;
using LogNameField = records::FixedField<kLogNameWidth>;

// Line k of the listing is NAMEFILES[k - 1].
extern LineField NAMEFILES[kListingEntries];
extern LogNameField FILELOG;  // the log under examination
extern LineField LINE;        // the record last read from the log
extern LineField PCRFILE;     // the summary under construction
extern bool MONTE;            // the log is a stochastic run
extern int32_t IPOS;          // column of the last keyword search
extern int32_t J;             // scratch column and counter

}  // namespace summary

#endif  // VARNABY_SUMMARY_WORKING_FIELDS_H_
