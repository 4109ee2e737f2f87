#include "frame/signal_reports.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/testing/case_name.h"
#include "frame/testing/child_run.h"
#include "frame/testing/report_text.h"
#include "frame/testing/stack_overflow.h"
#include "frame/testing/traceback_lines.h"
#include "frame/traceback.h"

namespace frame {
namespace {

// Ways to deliver a signal ---------------------------------------------------

// Queues SIGFPE to this process with the si_code a processor fault would
// carry; the kernel lets a process do that to itself only.
void queue_sigfpe(int si_code) {
  siginfo_t info = {};
  info.si_signo = SIGFPE;
  info.si_code = si_code;
  syscall(SYS_rt_sigqueueinfo, getpid(), SIGFPE, &info);
}

#if defined(__x86_64__)
// x86-64 traps a division by zero and the one quotient that overflows.
constexpr bool kDivisionTraps = true;

// A division the processor carries out (a C++ one by zero would be undefined
// and caught by the sanitizers before it traps).
[[gnu::noinline]] int divide(int dividend, int divisor) {
  int quotient;
  __asm__ volatile("cltd\n\tidivl %2"
                   : "=a"(quotient)
                   : "0"(dividend), "r"(divisor)
                   : "edx", "cc");
  return quotient;
}
#elif defined(__aarch64__)
// aarch64 gives a quotient for every division (0 for a zero divisor) and
// never traps.
constexpr bool kDivisionTraps = false;

[[gnu::noinline]] int divide(int dividend, int divisor) {
  int quotient;
  __asm__ volatile("sdiv %w0, %w1, %w2"
                   : "=r"(quotient)
                   : "r"(dividend), "r"(divisor));
  return quotient;
}
#else
#error "say how this processor divides"
#endif

void write_to_unmapped_page() {
  void* page =
      mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
}

// The handled signals --------------------------------------------------------

struct SignalCase {
  const char* name;
  void (*trigger)();
  int exit_status;     // when the process exits
  int killed_by;       // when a signal ends it instead; 0 otherwise
  const char* report;  // the report line; nullptr for no report at all
  bool needs_division_trap = false;
};

// Test output names a case instead of showing its bytes.
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalReportTest : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalReportTest, ReportsThenEnds) {
  const SignalCase& c = GetParam();
  if (c.needs_division_trap && !kDivisionTraps) {
    GTEST_SKIP() << "integer division never traps on this processor";
  }
  const std::function<bool(int)> ended =
      c.killed_by != 0
          ? std::function<bool(int)>(testing::KilledBySignal(c.killed_by))
          : testing::ExitedWithCode(c.exit_status);
  std::string regex = "^";
  if (c.report == nullptr) {
    regex += '$';
  } else {
    regex += literal_regex(c.report);
    regex += literal_regex(kTracebackHeader);
  }
  EXPECT_EXIT(
      {
        install_signal_reports();
        c.trigger();
        std::_Exit(kBodyReturned);
      },
      ended, regex);
}

constexpr const char* kInterrupted =
    "varnaby: error (69): process interrupted (SIGINT)\n";
constexpr const char* kAbortTrap = "varnaby: error (76): Abort trap signal\n";
constexpr const char* kSegv =
    "varnaby: severe (174): SIGSEGV, segmentation fault occurred\n";
constexpr const char* kDivideByZero =
    "varnaby: severe (71): integer divide by zero\n";

INSTANTIATE_TEST_SUITE_P(
    HandledSignals, SignalReportTest,
    testing::Values(
        SignalCase{"Interrupt", +[] { std::raise(SIGINT); }, 1, 0,
                   kInterrupted},
        SignalCase{"Terminate", +[] { std::raise(SIGTERM); }, 1, 0,
                   "varnaby: error (78): process killed (SIGTERM)\n"},
        SignalCase{"Quit", +[] { std::raise(SIGQUIT); }, 0, SIGABRT,
                   "varnaby: error (79): process quit (SIGQUIT)\n"},
        SignalCase{"RaisedAbort", +[] { std::raise(SIGABRT); }, 0, SIGABRT,
                   kAbortTrap},
        SignalCase{"Abort", +[] { std::abort(); }, 0, SIGABRT, kAbortTrap},
        SignalCase{"RaisedSegv", +[] { std::raise(SIGSEGV); }, 174, 0, kSegv},
        SignalCase{"SegvFault", write_to_unmapped_page, 174, 0, kSegv},
        SignalCase{"IllegalInstruction", +[] { illegal_instruction(); }, 168, 0,
                   "varnaby: severe (168): Program Exception - illegal "
                   "instruction\n"},
        SignalCase{"RaisedFpe", +[] { std::raise(SIGFPE); }, 71, 0,
                   kDivideByZero},
        SignalCase{"QueuedIntegerDivide", +[] { queue_sigfpe(FPE_INTDIV); }, 71,
                   0, kDivideByZero},
        SignalCase{"QueuedIntegerOverflow", +[] { queue_sigfpe(FPE_INTOVF); },
                   70, 0, "varnaby: severe (70): integer overflow\n"},
        SignalCase{"DivideByZero", +[] { divide(1, 0); }, 71, 0, kDivideByZero,
                   true},
        // The processor traps this quotient as a divide error too.
        SignalCase{"QuotientOverflow", +[] { divide(INT_MIN, -1); }, 71, 0,
                   kDivideByZero, true},
        SignalCase{"PipeKeepsDefault", +[] { std::raise(SIGPIPE); }, 0, SIGPIPE,
                   nullptr}),
    CaseName());

class IgnoredAtStartTest : public testing::TestWithParam<int> {};

TEST_P(IgnoredAtStartTest, StaysIgnored) {
  const int signo = GetParam();
  EXPECT_EXIT(
      {
        std::signal(signo, SIG_IGN);
        install_signal_reports();
        std::raise(signo);
        std::_Exit(kBodyReturned);
      },
      testing::ExitedWithCode(kBodyReturned), "^$");
}

INSTANTIATE_TEST_SUITE_P(TerminalSignals, IgnoredAtStartTest,
                         testing::Values(SIGINT, SIGQUIT),
                         // Not `info`: the macro's own parameter has that name.
                         [](const auto& signal_case) {
                           return std::string(sigabbrev_np(signal_case.param));
                         });

// Stack overflow -------------------------------------------------------------

TEST(SignalReports, StackOverflowIsReportedAsSegv) {
  // Far more calls than the report buffer holds: the traceback is cut.
  std::string regex = "^";
  regex += literal_regex(kSegv);
  regex += literal_regex(kTracebackHeader);
  regex += ".*";
  regex += literal_regex(kBufferFullNotice);
  regex += '$';
  EXPECT_EXIT(
      {
        install_signal_reports();
        overflow_the_stack();
        std::_Exit(kBodyReturned);
      },
      testing::ExitedWithCode(174), regex);
}

// Where the traceback begins -------------------------------------------------

[[gnu::noinline]] void execute_illegal_instruction() {
  write_return_address_note(__builtin_return_address(0));
  illegal_instruction();
}

TEST(SignalReports, TracebackBeginsAtFaultingInstruction) {
  const ChildRun run = run_in_child([] {
    install_signal_reports();
    execute_illegal_instruction();
  });
  ASSERT_TRUE(WIFEXITED(run.wait_status));
  EXPECT_EQ(WEXITSTATUS(run.wait_status), 168);
  ASSERT_EQ(run.writes.size(), 2u) << "the report is one write";
  const std::optional<uint64_t> caller_pc =
      read_return_address_note(run.writes[0]);
  ASSERT_TRUE(caller_pc);
  const std::vector<ShownFrame> frames = shown_frames(run.writes[1]);
  ASSERT_GE(frames.size(), 2u);
  // The handler's own frames are left out.
  const auto faulting =
      reinterpret_cast<uint64_t>(&execute_illegal_instruction);
  EXPECT_GT(frames[0].address, faulting);
  EXPECT_LE(frames[0].address - faulting, 512u);
  EXPECT_EQ(frames[0].image, "frame_test");
  EXPECT_EQ(frames[1].address, *caller_pc);
}

TEST(SignalReports, LibraryFramesNameTheirRoutine) {
  const ChildRun run = run_in_child([] {
    install_signal_reports();
    std::raise(SIGTERM);
  });
  ASSERT_TRUE(WIFEXITED(run.wait_status));
  EXPECT_EQ(WEXITSTATUS(run.wait_status), 1);
  ASSERT_EQ(run.writes.size(), 1u);
  const std::vector<ShownFrame> frames = shown_frames(run.writes[0]);
  ASSERT_FALSE(frames.empty());
  // The signal interrupted the C library, inside raise().
  EXPECT_EQ(frames[0].image, "libc.so.6");
  bool named = false;
  for (const ShownFrame& frame : frames) {
    if (frame.image == "libc.so.6" && frame.routine != "Unknown") named = true;
  }
  EXPECT_TRUE(named) << run.writes[0];
}

}  // namespace
}  // namespace frame
