// report.h - the numbered fatal report that ends a run.
//
// Every failure the program's logic does not branch on comes here: the
// report goes to standard error in one write, the exit step closes the open
// files once, and the process ends with the error number as its status.
#ifndef VARNABY_FRAME_REPORT_H_
#define VARNABY_FRAME_REPORT_H_

#include <cstdint>
#include <string_view>

#include "frame/error_table.h"

namespace frame {

// Opens every report line and every system-error line.
inline constexpr std::string_view kRunTimeTag = "varnaby";

// The file shown for a channel report number that has no name.
inline constexpr std::string_view kUnknownFile = "\"Unknown\"";

// Registers what closes the open files on the way out (the exit step). It is
// handed down from main so that this layer knows nothing above it.
void set_exit_step(void (*exit_step)());

// Runs the exit step unless it has already started; safe to call more than
// once and from a signal handler.
void run_exit_step_once();

// Writes the report for `number` (with a system-error line first when
// `sys_errno` is not 0), runs the exit step and ends the process with the
// error number as status. `unit` and `file` fill the message template.
[[noreturn]] void report_failure(ErrorNumber number, int32_t unit,
                                 std::string_view file, int sys_errno);

}  // namespace frame

#endif  // VARNABY_FRAME_REPORT_H_
