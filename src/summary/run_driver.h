// run_driver.h - the program's main procedure.
#ifndef VARNABY_SUMMARY_RUN_DRIVER_H_
#define VARNABY_SUMMARY_RUN_DRIVER_H_

namespace summary {

// Lists the directory's logs through the shell, summarises the examined ones
// into log.res (and, when rows are asked for, writes a row per listing line
// in place of the screen lines), writes the CPU totals and the warning,
// with --html writes its section of the page, and ends the process with
// status 0. Failures end it through the fatal report
// instead.
[[noreturn]] void run_driver();

}  // namespace summary

#endif  // VARNABY_SUMMARY_RUN_DRIVER_H_
