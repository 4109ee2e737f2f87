#include "frame/signal_reports.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string_view>

#include "frame/error_table.h"
#include "frame/report.h"
#include "frame/stack_walk.h"

namespace frame {
namespace {

// The handler's own stack, reserved at start: a report is still written
// after the program's stack overflowed.
constexpr size_t kSignalStackBytes = kThreadSignalStackBytes;

enum class Ending { exit_status_1, abort, exit_with_number };

struct SignalReport {
  int signo;
  ErrorNumber number;
  std::string_view fill;  // takes the template's "%s"
  Ending ending;
};

constexpr SignalReport kSignalReports[] = {
    {SIGINT, ErrorNumber::interrupted, {}, Ending::exit_status_1},
    {SIGQUIT, ErrorNumber::quit, {}, Ending::abort},
    {SIGILL, ErrorNumber::illegal_instruction, {}, Ending::exit_with_number},
    {SIGABRT, ErrorNumber::abort_trap, {}, Ending::abort},
    {SIGFPE, ErrorNumber::integer_divide_by_zero, {}, Ending::exit_with_number},
    {SIGSEGV, ErrorNumber::segmentation_fault, "segmentation fault occurred",
     Ending::exit_with_number},
    {SIGTERM, ErrorNumber::killed, {}, Ending::exit_status_1},
};

// x86-64 raises its divide error for a zero divisor and for the one quotient
// that overflows (the most negative value divided by -1) alike, and the
// kernel calls both FPE_INTDIV; so every SIGFPE is a division by zero except
// one that says integer overflow. (aarch64 division never traps: there a
// SIGFPE only comes from outside, and is reported the same way.)
constexpr SignalReport kIntegerOverflow = {
    SIGFPE, ErrorNumber::integer_overflow, {}, Ending::exit_with_number};

const SignalReport& signal_report_for(int signo, int si_code) {
  if (signo == SIGFPE && si_code == FPE_INTOVF) return kIntegerOverflow;
  for (const SignalReport& report : kSignalReports) {
    if (report.signo == signo) return report;
  }
  return kSignalReports[0];  // not reached: only these signals are handled
}

// Returning from a fault runs the faulting instruction again, so it cannot
// be ignored. A positive si_code says that the kernel raised the signal.
bool cannot_be_ignored(int signo, int si_code) {
  if (signo == SIGSEGV) return true;
  return (signo == SIGILL || signo == SIGFPE) && si_code > 0;
}

[[noreturn]] void end_run(const SignalReport& report) {
  switch (report.ending) {
    case Ending::exit_status_1:
      _exit(1);
    case Ending::abort:
      end_by_default_action(SIGABRT);
    case Ending::exit_with_number:
      break;
  }
  _exit(static_cast<int>(report.number));
}

// The walk's thread, which installed the reports; a fault in a
// helper thread (the read-ahead's, a scanning worker's) is reported on
// that thread. A process
// forked since (a directory's run) has its walk on the thread that forked.
pid_t g_walk_thread = 0;

void note_walk_thread() { g_walk_thread = gettid(); }
// Set by the helper before it stops the walk; set by the walk once it is
// stopped. Lock-free atomics: safe in a signal handler.
std::atomic<bool> g_walk_to_hold{false};
std::atomic<bool> g_walk_held{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The signal that stops the walk: handled by the reports in every run.
constexpr int kHoldSignal = SIGTERM;

// On the walk: stays here, in the handler, until the helper's report ends
// the process. Whatever the walk was doing waits with it, so that it
// writes nothing after the report and leaves the files to the exit step.
[[noreturn]] void hold_walk_here() {
  g_walk_held.store(true);
  for (;;) pause();
}

// On the helper: stops the walk before the report is written. A walk that
// does not stop within a second (it blocks the signal) is not waited for.
void stop_the_walk() {
  g_walk_to_hold.store(true);
  if (::syscall(SYS_tgkill, getpid(), g_walk_thread, kHoldSignal) != 0) return;
  const timespec millisecond = {0, 1000 * 1000};
  for (int waited = 0; waited < 1000 && !g_walk_held.load(); ++waited) {
    nanosleep(&millisecond, nullptr);
  }
}

void handle_fatal_signal(int signo, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const int si_code = info != nullptr ? info->si_code : SI_USER;
  const bool on_walk = gettid() == g_walk_thread;
  if (on_walk && g_walk_to_hold.load()) hold_walk_here();
  if (!claim_report() && !cannot_be_ignored(signo, si_code)) {
    errno = saved_errno;
    return;
  }
  if (!on_walk) stop_the_walk();
  const SignalReport& report = signal_report_for(signo, si_code);
  write_signal_report(report.number, report.fill);
  run_exit_step_once();
  end_run(report);
}

// A shell starts background jobs with SIGINT and SIGQUIT ignored; they must
// stay deaf to the terminal's keys.
bool stays_ignored(int signo) {
  return (signo == SIGINT || signo == SIGQUIT) && is_ignored(signo);
}

// Each thread has its signal stack of its own: two on one stack would
// write over each other. `previous` receives the stack the thread had.
void use_signal_stack(char* storage, stack_t* previous = nullptr) {
  stack_t stack = {};
  stack.ss_sp = storage;
  stack.ss_size = kSignalStackBytes;
  sigaltstack(&stack, previous);
}

}  // namespace

bool is_ignored(int signo) {
  struct sigaction current = {};
  if (sigaction(signo, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

void take_default_action(int signo) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
}

void end_by_default_action(int signo) {
  take_default_action(signo);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signo);
  _exit(128 + signo);  // not reached: the default action ends the process
}

void install_signal_reports() {
  // Reserved now: after a stack overflow there is no stack left to report on.
  alignas(16) static char signal_stack[kSignalStackBytes];
  use_signal_stack(signal_stack);
  note_walk_thread();
  static const bool noted_after_fork =
      pthread_atfork(nullptr, nullptr, note_walk_thread) == 0;
  (void)noted_after_fork;

  prepare_stack_walk();

  struct sigaction action = {};
  action.sa_sigaction = handle_fatal_signal;
  // SA_NODEFER: a fault inside a report must reach the handler again.
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const SignalReport& report : kSignalReports) {
    if (stays_ignored(report.signo)) continue;
    sigaction(report.signo, &action, nullptr);
  }
  // A file grown past the size limit would otherwise kill the process
  // without a word; ignored, the write fails and is reported like a full
  // disk.
  signal(SIGXFSZ, SIG_IGN);
}

ThreadSignalStack::ThreadSignalStack() {
  alignas(16) static char signal_stack[kSignalStackBytes];
  use_signal_stack(signal_stack, &previous_);
}

ThreadSignalStack::ThreadSignalStack(char* storage) {
  use_signal_stack(storage, &previous_);
}

HelperSignalMask::HelperSignalMask() {
  sigset_t blocked;
  sigfillset(&blocked);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    sigdelset(&blocked, fault);
  }
  pthread_sigmask(SIG_SETMASK, &blocked, &before_);
}

HelperSignalMask::~HelperSignalMask() {
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

ThreadSignalStack::~ThreadSignalStack() { sigaltstack(&previous_, nullptr); }

}  // namespace frame
