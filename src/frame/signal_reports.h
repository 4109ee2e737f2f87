// signal_reports.h - fatal signals end the run with a numbered report.
#ifndef VARNABY_FRAME_SIGNAL_REPORTS_H_
#define VARNABY_FRAME_SIGNAL_REPORTS_H_

#include <signal.h>

#include <cstddef>

namespace frame {

// Installs the report for SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV
// and SIGTERM on a reserved alternate stack. Call once, before anything else
// can fail. A SIGINT or SIGQUIT ignored at start stays ignored. SIGXFSZ is
// ignored, so that a write past the file-size limit fails and is reported;
// every other signal keeps its action.
//
// Endings: SIGINT and SIGTERM exit with status 1; SIGQUIT and SIGABRT end by
// SIGABRT's default action; SIGSEGV, SIGILL and SIGFPE exit with their error
// number. A signal that arrives while a report is under way is ignored,
// except SIGSEGV and a processor fault (SIGILL, SIGFPE), which cannot be
// returned from: they write their report and end with their number.
void install_signal_reports();

// Gives the calling thread a signal stack of its own for as long as it
// lives, reserved like the walk's, so that a fault raised in it (its stack
// overflowed too) gets its report as in the walk; the destructor gives the
// thread back the stack it had (a sanitizer's runtime frees its own when
// the thread ends). First thing in a helper thread; the default
// constructor's static stack serves one at a time (the read-ahead's), and
// a helper among several (a scanning worker) brings storage of its own,
// kThreadSignalStackBytes, untouched until a fault uses it. The walk's
// stack is install_signal_reports()'.
//
// The walk is the thread that called install_signal_reports(). A fault
// in a helper first stops the walk (it sends it SIGTERM, whose handler
// then waits there for the end), then writes its report and runs the exit
// step as the walk would: nothing runs beside the report. The helper must
// block the signals a user sends, so that they reach the walk.
inline constexpr size_t kThreadSignalStackBytes = 81920;

class ThreadSignalStack {
 public:
  ThreadSignalStack();
  explicit ThreadSignalStack(char* storage);
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  stack_t previous_ = {};
};

// While it lives, the calling thread blocks every signal but the faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), and a thread it starts
// inherits that mask: a helper started in its scope leaves the signals a
// user sends to the walk. The destructor restores the mask it found.
class HelperSignalMask {
 public:
  HelperSignalMask();
  ~HelperSignalMask();
  HelperSignalMask(const HelperSignalMask&) = delete;
  HelperSignalMask& operator=(const HelperSignalMask&) = delete;

 private:
  sigset_t before_;
};

// True when `signo` is ignored now (SIG_IGN), as a shell leaves the keys'
// signals for a background job and nohup leaves SIGHUP.
bool is_ignored(int signo);

// Gives `signo` its default action. Safe in a signal handler.
void take_default_action(int signo);

// Ends the process by the default action of `signo`, whatever action and
// mask it had: the status shows the signal. Safe in a signal handler.
[[noreturn]] void end_by_default_action(int signo);

}  // namespace frame

#endif  // VARNABY_FRAME_SIGNAL_REPORTS_H_
