// report.h - the numbered fatal report that ends a run.
//
// Every failure the program's logic does not branch on comes here: the
// report goes to standard error in one write, the exit step closes the open
// files once, and the process ends with the error number as its status.
// Writing a report (report_failure, run_exit_step_once, the signal reports'
// part and the composing) is safe in a signal handler; setting the exit
// step and the failure handler is not, and is done once at start.
#ifndef VARNABY_FRAME_REPORT_H_
#define VARNABY_FRAME_REPORT_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "frame/error_table.h"
#include "frame/report_buffer.h"
#include "frame/traceback.h"

namespace frame {

// Opens every report line and every system-error line.
inline constexpr std::string_view kRunTimeTag = "varnaby";

// The file shown for a channel report number that has no name.
inline constexpr std::string_view kUnknownFile = "\"Unknown\"";

// Ending a run ---------------------------------------------------------------

// Registers what closes the open files on the way out (the exit step). It is
// handed down from main so that this layer knows nothing above it.
void set_exit_step(void (*exit_step)());

// Runs the exit step unless it has already started; safe to call more than
// once and from a signal handler.
void run_exit_step_once();

// Registers what report_failure() does first, once: the records held back
// are written (line_file.h), so that a write that fails shows before the
// report of anything later, as when each record is written at once. If it
// fails, its own report is the run's. Set once at start, as the exit step.
void set_step_before_report(void (*step)());

// Writes the report for `number` (with a system-error line first when
// `sys_errno` is not 0), runs the exit step and ends the process with the
// error number as status. `unit` and `file` fill the message template.
// Called again from within the exit step, it finds the step started and ends
// the process at once with its own number. It ends the process whatever the
// severity: every number raised through it is severe.
[[noreturn]] void report_failure(ErrorNumber number, int32_t unit,
                                 std::string_view file, int sys_errno);

// Intercepting failures (tests and fuzz targets) -----------------------------

// What report_failure() was called with. `file` points into its caller's
// storage: copy it to keep it past the handler.
struct Failure {
  ErrorNumber number;
  int32_t unit;
  std::string_view file;
  int sys_errno;
};
using FailureHandler = void (*)(const Failure& failure);

// Installs `handler`, or with nullptr removes it. While one is installed,
// report_failure() hands it the failure before doing anything else. The
// handler takes the failure over by not returning: it may throw (through
// report_failure and the code that called it, which must let it pass),
// longjmp or abort, so that a test or fuzz target sees the failure and goes
// on, or keeps the input. Nothing has been written then and the exit step
// has not run. If it returns, the report is written and the run ends just as
// without a handler. The program itself never installs one, so its own path
// stays as described above; install it before the run starts, not from a
// signal handler.
void set_failure_handler(FailureHandler handler);

// For the signal reports -----------------------------------------------------

// Marks a report as under way. Returns false when one already was: a signal
// that arrives then is ignored.
bool claim_report();

// Writes the report of `number` for the signal being handled, `fill` taking
// the template's "%s"; the traceback begins at the interrupted call. Neither
// runs the exit step nor ends the process.
void write_signal_report(ErrorNumber number, std::string_view fill);

// Composing without side effects ---------------------------------------------

// Replaces the buffer's content with the report line of `message` (tag,
// severity prefix, template filled with `unit` for "%d" and `file` for "%s")
// and, for severities error and severe, the traceback of `frames`, closed by
// the walk-failed notice when `walk_failed`. The report line always fits:
// an overlong one is cut, keeping its newline and room for the traceback.
void compose_report(ReportBuffer& buffer, const ErrorMessage& message,
                    int32_t unit, std::string_view file,
                    std::span<const TracebackFrame> frames, bool walk_failed);

}  // namespace frame

#endif  // VARNABY_FRAME_REPORT_H_
