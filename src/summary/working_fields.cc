/*
 * Defines the run's namespace-wide working fields; the flag starts false and both counters start
 * at zero.
 */
#include "summary/working_fields.h"

namespace summary {

ListingLineField NAMEFILES[kListingEntries];
LogNameField FILELOG;
LineField LINE;
LineField PCRFILE;
bool MONTE = false;
int32_t IPOS = 0;
int32_t J = 0;

}  // namespace summary
