// run_driver.h - the program's main procedure.
#ifndef VARNABY_SUMMARY_RUN_DRIVER_H_
#define VARNABY_SUMMARY_RUN_DRIVER_H_

#include "summary/run_settings.h"

namespace summary {

// Lists the directory's logs through the shell, summarises the examined ones
// into log.res (and, when rows are asked for, writes a row per listing line
// in place of the screen lines), writes the CPU totals and the warning,
// with --html writes its section of the page, and ends the process with
// status 0. Failures end it through the fatal report instead. Runs in the
// working directory, as `settings` ask.
[[noreturn]] void run_driver(const RunSettings& settings);

}  // namespace summary

#endif  // VARNABY_SUMMARY_RUN_DRIVER_H_
