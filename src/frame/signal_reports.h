// signal_reports.h - fatal signals end the run with a numbered report.
#ifndef VARNABY_FRAME_SIGNAL_REPORTS_H_
#define VARNABY_FRAME_SIGNAL_REPORTS_H_

namespace frame {

// Installs the report for SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV
// and SIGTERM on a reserved alternate stack. Call once, before anything else
// can fail. A SIGINT or SIGQUIT ignored at start stays ignored.
void install_signal_reports();

}  // namespace frame

#endif  // VARNABY_FRAME_SIGNAL_REPORTS_H_
