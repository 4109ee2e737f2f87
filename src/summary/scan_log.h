// scan_log.h - condenses one run log into one line of the results file.
#ifndef VARNABY_SUMMARY_SCAN_LOG_H_
#define VARNABY_SUMMARY_SCAN_LOG_H_

#include <cstdint>

#include "records/fixed_field.h"
#include "summary/log_outcome.h"

namespace summary {

// Scans the log named `log_name` (trailing blanks ignored) on the log
// channel and writes its result line or problem line to the results file,
// the problem lines also to standard output. Adds 1 to `bad_logs` for a log
// without a control file or without a normal end, and the log's CPU seconds
// to `cpu_total`. What it finds goes into `outcome` too, whose entry, name
// and examined flag the caller has set. The log channel is closed again on
// every way out. A log that cannot be opened ends the run; so does one whose
// CPU time is no number, unless the settings keep going: its outcome is then
// bad_cpu_time, its lines those of a log without a CPU time.
void scan_log(records::TextPiece log_name, int32_t& bad_logs, float& cpu_total,
              LogOutcome& outcome);

}  // namespace summary

#endif  // VARNABY_SUMMARY_SCAN_LOG_H_
