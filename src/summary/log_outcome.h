// log_outcome.h - everything the walk and the scan found for one listing
// line.
//
// The result and problem lines of log.res and the screen are one rendering
// of it, the rows of --csv and --json (row_writer.h) the others. It is part
// of its log's scan (LogScan, scan_log.h), whose name `log` points into.
#ifndef VARNABY_SUMMARY_LOG_OUTCOME_H_
#define VARNABY_SUMMARY_LOG_OUTCOME_H_

#include <sys/stat.h>

#include <cstdint>

#include "records/fixed_field.h"
#include "summary/working_fields.h"

namespace summary {

enum class OutcomeKind {
  summarised,
  no_cpu_time,
  bad_cpu_time,  // a CPU field that holds no number, with --keep-going
  bad_end,
  no_control_file,
  not_found,
  not_examined,
};

enum class FactorKind { none, chi2, rf2 };

// Room for a control-file name taken from LINE and ".pcr".
inline constexpr int32_t kControlFileWidth = kLineWidth + 4;

struct LogOutcome {
  int32_t entry = 0;       // the listing line number
  records::TextPiece log;  // the whole name, without blanks around it
  bool examined = false;
  OutcomeKind kind = OutcomeKind::not_examined;
  // The control-file name with ".pcr", as the problem lines show it, never
  // cut to the result line's width; blank when the log names none.
  records::FixedField<kControlFileWidth> control_file;
  bool stochastic = false;
  bool has_cpu_seconds = false;  // false also for a null CPU field
  float cpu_seconds = 0.0f;      // exactly what is added to the total
  // The summary as the scan built it (PCRFILE): the result line's text.
  LineField pcr_file;
  FactorKind factor = FactorKind::none;
  // The factor's text as the result line shows it; it stands at this
  // column of pcr_file, to its end.
  int32_t factor_column = 0;
  // The log's status as the walk found it: for a log looked at and found.
  bool has_file_status = false;
  int64_t modified = 0;  // seconds since 1970 (UTC), negative before
  int64_t size = 0;      // bytes
};

// Starts the outcome of listing line `entry`, naming the log `log`.
void start_outcome(LogOutcome& outcome, int32_t entry, records::TextPiece log,
                   bool examined);

// Takes the log's time and size from `status`, its file's.
void take_file_status(LogOutcome& outcome, const struct stat& status);

const char* outcome_name(OutcomeKind kind);
const char* factor_name(FactorKind kind);  // "" for none

// The control file's name, without blanks around it; empty for none.
records::TextPiece control_file_text(const LogOutcome& outcome);
// The factor's value text, without blanks around it; empty for none.
records::TextPiece factor_value(const LogOutcome& outcome);

// The first value of the factor's text, read as the CPU time is read; false
// for no factor, a null value or a text that holds no number ("******").
bool factor_number(const LogOutcome& outcome, float& value);

}  // namespace summary

#endif  // VARNABY_SUMMARY_LOG_OUTCOME_H_
