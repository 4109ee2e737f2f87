// scan_log.h - condenses one run log into what its line of the results
// file says, and writes that line.
//
// The scan only reads: what it finds for a log goes into the log's own
// LogScan, so that it can run on any thread (a scanning worker,
// scan_workers.h) while the walk, on its own, writes what each scan found
// in listing order (write_scanned_log).
#ifndef VARNABY_SUMMARY_SCAN_LOG_H_
#define VARNABY_SUMMARY_SCAN_LOG_H_

#include <cstdint>

#include "frame/error_table.h"
#include "records/fixed_field.h"
#include "records/line_reading.h"
#include "summary/log_outcome.h"
#include "summary/run_settings.h"
#include "summary/working_fields.h"

namespace summary {

// One log's scan: its name, the working fields the scan reads and writes
// (the log format's LINE, PCRFILE, MONTE, IPOS and J), its reader, and what
// it found. Thread: whichever scans it, then the walk, which writes it.
struct LogScan {
  // FILELOG: the log's name, at most kLogNameWidth bytes, which
  // outcome.log points to. Only the name's bytes are written: nothing reads
  // past them, and blanking 4 096 columns a log was a tenth of the walk's
  // own work on many small logs.
  char file_log[kLogNameWidth];
  records::LineFile* log = nullptr;  // the open log, while it is scanned
  LineField line;                    // LINE: the record last read from it
  bool monte = false;                // MONTE: a stochastic run
  int32_t ipos = 0;                  // IPOS: column of the last key search
  int32_t j = 0;                     // J: the records stepped back
  LogOutcome outcome;                // its pcr_file is the scan's PCRFILE
  // The subject of the log's problem line: pcr_file when the kind was
  // decided (a factor found later for the rows does not show there).
  LineField problem_subject;
  bool adds_cpu = false;  // the CPU seconds go into the total
  float cpu_time = 0.0f;  // what is added: 0 for a null field
  // The reader's failure on a CPU field that holds no number (outcome
  // bad_cpu_time): the run ends with it unless it keeps going.
  frame::ErrorNumber cpu_error = frame::ErrorNumber::end_of_file_during_read;
  // A step back that failed, which ends the run with report 23: its error.
  bool step_back_failed = false;
  int step_back_errno = 0;
  // A worker's close of the log that failed (report 28 once its line is
  // written, as the walk's own close gives it): its error.
  bool close_failed = false;
  int close_errno = 0;
};

// Starts `scan` for listing line `entry` naming the log `name` (without
// blanks around it); the outcome's log then points into the scan.
void start_log_scan(LogScan& scan, int32_t entry, records::TextPiece name,
                    bool examined);

// Scans the log open on `log` into `scan`, which start_log_scan() started,
// reading only. The caller closes the log.
void scan_log(records::LineFile& log, LogScan& scan);

// What the walk writes for a scanned log, in the order it always has: a
// CPU field that holds no number ends the run with the reader's report
// (after a line that names the log and --keep-going), unless the settings
// keep going, which warn instead; so does a failed step back, with report
// 23; then its result or problem line goes to log.res, a problem line to
// the screen too. Adds 1 to `bad_logs` for a log without a control file
// or without a normal end, and its CPU seconds to `cpu_total`.
void write_scanned_log(const LogScan& scan, const RunSettings& settings,
                       int32_t& bad_logs, float& cpu_total);

}  // namespace summary

#endif  // VARNABY_SUMMARY_SCAN_LOG_H_
