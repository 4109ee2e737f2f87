/*
 * Checks the fatal report from composition through to process exit. compose_report is called
 * directly on heap buffers. report_failure, the signal reports and the exit step run in a death
 * test or a child run, whose writes to standard error and exit status are then compared.
 * Composition cases use messages built by hand, so the text depends only on the template and the
 * severity. Other cases check the order of system-error line, report, exit step and any nested
 * failure or signal, and what an installed failure handler sees.
 */
#include "frame/report.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "frame/signal_reports.h"
#include "frame/testing/case_name.h"
#include "frame/testing/child_run.h"
#include "frame/testing/report_text.h"
#include "frame/testing/traceback_lines.h"

namespace frame {
namespace {

// Not one of ErrorNumber's named values, so the hand-built messages below show it as "(5)" without
// depending on the table.
constexpr ErrorNumber kNumber5 = static_cast<ErrorNumber>(5);

// Defaults mean no frames and no failed walk. For error and severe, the result is then the report
// line plus the traceback header alone.
std::string compose(const ErrorMessage& message, int32_t unit,
                    std::string_view file,
                    std::span<const TracebackFrame> frames = {},
                    bool walk_failed = false) {
  auto buffer = std::make_unique<ReportBuffer>();
  compose_report(*buffer, message, unit, file, frames, walk_failed);
  return std::string(buffer->text());
}

// Composition ----------------------------------------------------------------

TEST(ComposeReport, LaysOutReportLineThenTraceback) {
  // The first frame is shown with the base name of its library path. The second has no routine,
  // and its empty routine, zero line and empty source all print as "Unknown".
  const TracebackFrame frames[] = {
      {"/usr/lib/x86_64-linux-gnu/libc.so.6", 0x7F3A12345678, "open64", 0, ""},
      {"/opt/varnaby/bin/varnaby", 0x55D0C0DE1234, "", 0, ""},
  };
  EXPECT_EQ(
      compose(*find_error_message(ErrorNumber::file_not_found), 2,
              "/tmp/logs/run1.log", frames),
      "varnaby: severe (29): file not found, unit 2, file /tmp/logs/run1.log\n"
      "Image              PC                Routine            Line        "
      "Source             \n"
      "libc.so.6          00007F3A12345678  open64                Unknown  "
      "Unknown\n"
      "varnaby            000055D0C0DE1234  Unknown               Unknown  "
      "Unknown\n");
}

TEST(ComposeReport, PrefixesSeverityAndAddsTracebackFromError) {
  struct Case {
    Severity severity;
    const char* line;
    bool traceback;
  };
  const Case cases[] = {
      {Severity::none, "varnaby: text\n", false},  // the number is not shown
      {Severity::info, "varnaby: info (5): text\n", false},
      {Severity::warning, "varnaby: warning (5): text\n", false},
      {Severity::error, "varnaby: error (5): text\n", true},
      {Severity::severe, "varnaby: severe (5): text\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The template has no conversions, so the unit and file do not appear.
    const std::string report = compose({kNumber5, c.severity, "text"}, 1, "f");
    EXPECT_EQ(first_line(report), c.line);
    // Everything after the first line, which for error and severe is just the header, since no
    // frames are given.
    const std::string rest = report.substr(first_line(report).size());
    EXPECT_EQ(rest, c.traceback ? std::string(kTracebackHeader) : "");
  }
}

TEST(ComposeReport, FillsTemplate) {
  struct Case {
    const char* text;
    int32_t unit;
    const char* file;
    const char* line;
  };
  const Case cases[] = {
      {"CLOSE error, unit %d, file %s", 1, "/w/log.res",
       "varnaby: severe (5): CLOSE error, unit 1, file /w/log.res\n"},
      {"input conversion error, unit %d, file %s", -5,
       "Internal List-Directed Read",
       "varnaby: severe (5): input conversion error, unit -5, file Internal "
       "List-Directed Read\n"},
      {"SIGSEGV, %s", 0, "segmentation fault occurred",
       "varnaby: severe (5): SIGSEGV, segmentation fault occurred\n"},
      {"too many open files", 50, "/w/list_log",
       "varnaby: severe (5): too many open files\n"},
      // A file name is copied, never read as a template.
      {"open failure, unit %d, file %s", 2, "/w/%d%s.log",
       "varnaby: severe (5): open failure, unit 2, file /w/%d%s.log\n"},
      {"100%% of %x, 5%", 0, "", "varnaby: severe (5): 100% of %x, 5%\n"},
  };
  // Each case checks only the report line. The "5%" case shows a trailing percent with nothing
  // after it copied as it stands.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(first_line(compose({kNumber5, Severity::severe, c.text}, c.unit,
                                 c.file)),
              c.line);
  }
}

TEST(ComposeReport, CutsOverlongLineButKeepsItsEndAndTracebackRoom) {
  const ErrorMessage& message = *find_error_message(ErrorNumber::open_failure);
  // Twice the capacity, so the filled template cannot fit and the cutting path in
  // append_report_line is taken.
  const std::string file(2 * ReportBuffer::kCapacity, 'x');
  // A value-initialized frame; the single frame never fits anyway.
  const TracebackFrame frame = {};
  struct Case {
    std::span<const TracebackFrame> frames;
    bool walk_failed;
    std::string_view ending;
  };
  const Case cases[] = {
      {{&frame, 1}, false, kBufferFullNotice},  // no room for any frame
      {{}, true, kWalkFailedNotice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    const std::string report =
        compose(message, 2, file, c.frames, c.walk_failed);
    const std::string line = first_line(report);
    // The line is cut to kLongestLine - 1 bytes and then gets its newline, so it is exactly
    // kCapacity - kTracebackReserve bytes long.
    EXPECT_EQ(line.size(), ReportBuffer::kCapacity - kTracebackReserve);
    EXPECT_TRUE(
        line.starts_with("varnaby: severe (30): open failure, unit 2, "
                         "file xxx"));
    // After the cut line come only the header and the closing notice, both within the reserved
    // room.
    EXPECT_EQ(report.substr(line.size()),
              std::string(kTracebackHeader) + std::string(c.ending));
  }
}

// Ending the run -------------------------------------------------------------

struct FailureCase {
  const char* name;
  ErrorNumber number;
  int32_t unit;
  const char* file;
  int sys_errno;
  // The process status keeps only the low 8 bits of the number: 603 gives 603 - 2*256 = 91.
  int exit_status;
  // Followed directly by the traceback header in the expected output.
  const char* report_start;  // system-error line and report line
};

// Names the parameter in test output.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReportFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ReportFailureTest, WritesReportAndExitsWithNumber) {
  const FailureCase& c = GetParam();
  std::string regex = "^";
  // Anchored at the start of standard error, so nothing may come before the system-error line.
  regex += literal_regex(c.report_start);
  regex += literal_regex(kTracebackHeader);
  EXPECT_EXIT(report_failure(c.number, c.unit, c.file, c.sys_errno),
              testing::ExitedWithCode(c.exit_status), regex);
}

// The case names below become the test names.
INSTANTIATE_TEST_SUITE_P(
    Failures, ReportFailureTest,
    testing::Values(
        FailureCase{"MissingLog", ErrorNumber::file_not_found, 2,
                    "/tmp/logs/run1.log", ENOENT, 29,
                    "varnaby: No such file or directory\n"
                    "varnaby: severe (29): file not found, unit 2, file "
                    "/tmp/logs/run1.log\n"},
        FailureCase{"LogIsDirectory", ErrorNumber::open_failure, 2,
                    "/tmp/logs/old.log", EISDIR, 30,
                    "varnaby: Is a directory\n"
                    "varnaby: severe (30): open failure, unit 2, file "
                    "/tmp/logs/old.log\n"},
        FailureCase{"NoErrnoNoSystemLine", ErrorNumber::write_to_readonly, 1,
                    "/tmp/logs/log.res", 0, 47,
                    "varnaby: severe (47): write to READONLY file, unit 1, "
                    "file /tmp/logs/log.res\n"},
        FailureCase{"StatusKeepsLow8Bits", ErrorNumber::too_many_open_files, 50,
                    "/tmp/logs/list_log", EMFILE, 91,
                    "varnaby: Too many open files\n"
                    "varnaby: severe (603): too many open files\n"},
        FailureCase{"UnnamedChannel", ErrorNumber::write_error, -1,
                    "\"Unknown\"", EIO, 38,
                    "varnaby: Input/output error\n"
                    "varnaby: severe (38): error during write, unit -1, file "
                    "\"Unknown\"\n"},
        FailureCase{"CodeWithoutText", ErrorNumber::open_failure, 2, "/x.log",
                    4095, 30,
                    "varnaby: Unknown error 4095\n"
                    "varnaby: severe (30): open failure, unit 2, file "
                    "/x.log\n"}),
    CaseName());

// Not inlined, so that its frame is the first the traceback shows.
[[gnu::noinline]] void fail_opening_log() {
  // Sent as the first write, so the parent knows the address execution returns to in this
  // routine's caller.
  write_return_address_note(__builtin_return_address(0));
  report_failure(ErrorNumber::file_not_found, 2, "/tmp/logs/run1.log", ENOENT);
}

// Checks that the traceback starts at the failing routine and not inside the report machinery.
TEST(ReportFailure, SystemLineAloneThenReportInOneWriteFromTheCaller) {
  const ChildRun run = run_in_child(fail_opening_log);
  ASSERT_TRUE(WIFEXITED(run.wait_status));
  EXPECT_EQ(WEXITSTATUS(run.wait_status), 29);
  // The note, then the system-error line, then the whole report as one write.
  ASSERT_EQ(run.writes.size(), 3u);
  const std::optional<uint64_t> caller_pc =
      read_return_address_note(run.writes[0]);
  ASSERT_TRUE(caller_pc);
  EXPECT_EQ(run.writes[1], "varnaby: No such file or directory\n");

  const std::string& report = run.writes[2];
  EXPECT_TRUE(
      report.starts_with("varnaby: severe (29): file not found, unit 2, file "
                         "/tmp/logs/run1.log\n" +
                         std::string(kTracebackHeader)));
  const std::vector<ShownFrame> frames = shown_frames(report);
  ASSERT_GE(frames.size(), 2u);
  // The report machinery is left out: first the routine that failed, then
  // the one that called it.
  const auto failing = reinterpret_cast<uint64_t>(&fail_opening_log);
  // The first frame's address lies just after the start of fail_opening_log, at its call to
  // report_failure. report_failure's own frame is skipped because the walk begins below its frame
  // address.
  EXPECT_GT(frames[0].address, failing);
  EXPECT_LE(frames[0].address - failing, 512u) << "inside fail_opening_log";
  // The second frame is the return address the note recorded.
  EXPECT_EQ(frames[1].address, *caller_pc);
  // The program's own frames: its image, and nothing else known.
  EXPECT_EQ(frames[0].image, "frame_test");
  EXPECT_EQ(frames[0].routine, "Unknown");
  EXPECT_EQ(frames[0].line, "Unknown");
  EXPECT_EQ(frames[0].source, "Unknown");
  // The walk reached the outermost call: nothing follows the last frame.
  EXPECT_TRUE(report.ends_with(frames.back().source + "\n"));
}

// What each step of the run's end writes: a write that is a report is
// matched by its first line only.
std::vector<std::string> first_lines(const ChildRun& run) {
  // Reduces each write to its first line, so a report compares by its report line alone and its
  // traceback is ignored.
  std::vector<std::string> lines;
  for (const std::string& record : run.writes) {
    lines.push_back(first_line(record));
  }
  return lines;
}

// `trigger` starts the failure in the child after the signal reports are installed and `exit_step`
// is registered. `writes` lists the expected first line of each write, in order.
struct EndingCase {
  const char* name;
  void (*trigger)();
  void (*exit_step)();
  int exit_status;
  std::vector<std::string> writes;
};

// Test output names a case instead of showing its bytes.
void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

// 10 is the length of "exit step\n". The negated, void-cast result discards write's return value.
void write_marker() { (void)!write(2, "exit step\n", 10); }

class RunEndingTest : public testing::TestWithParam<EndingCase> {};

TEST_P(RunEndingTest, RunsExitStepOnceAndEndsWithStatus) {
  static const EndingCase* current;  // the child's body takes no arguments
  current = &GetParam();
  // The lambda captures nothing, which is why the case is reached through the static pointer.
  const ChildRun run = run_in_child([] {
    install_signal_reports();
    set_exit_step(current->exit_step);
    current->trigger();
  });
  // Signal reports end the process with a status as well, not by the signal, so every case must
  // exit normally.
  ASSERT_TRUE(WIFEXITED(run.wait_status)) << run.wait_status;
  EXPECT_EQ(WEXITSTATUS(run.wait_status), current->exit_status);
  EXPECT_EQ(first_lines(run), current->writes);
}

// The unary plus turns the lambda into a plain function pointer for the `trigger` field. With
// sys_errno 0, no system-error line is written.
constexpr auto kMissingLog = +[] {
  report_failure(ErrorNumber::file_not_found, 2, "/tmp/logs/run1.log", 0);
};
const std::string kMissingLogLine =
    "varnaby: severe (29): file not found, unit 2, file /tmp/logs/run1.log\n";
const std::string kSegvLine =
    "varnaby: severe (174): SIGSEGV, segmentation fault occurred\n";
const std::string kMarker = "exit step\n";

INSTANTIATE_TEST_SUITE_P(
    Endings, RunEndingTest,
    testing::Values(
        EndingCase{"AfterReport",
                   kMissingLog,
                   write_marker,
                   29,
                   {kMissingLogLine, kMarker}},
        EndingCase{
            "AfterSignalReport",
            +[] { std::raise(SIGTERM); },
            write_marker,
            1,
            {"varnaby: error (78): process killed (SIGTERM)\n", kMarker}},
        // A failing close in the exit step: its own report, no second exit
        // step, its own number.
        EndingCase{"FailureInExitStep",
                   kMissingLog,
                   +[] {
                     write_marker();
                     // The exit step has already started, so this report is written and the
                     // process ends at once with 28, without running the step again.
                     report_failure(ErrorNumber::close_error, 1,
                                    "/tmp/logs/log.res", 0);
                   },
                   28,
                   {kMissingLogLine, kMarker,
                    "varnaby: severe (28): CLOSE error, unit 1, file "
                    "/tmp/logs/log.res\n"}},
        EndingCase{"SignalDuringReportIgnored",
                   kMissingLog,
                   +[] {
                     // A report is under way, so this SIGINT is ignored, and the step goes on to
                     // write its marker.
                     std::raise(SIGINT);
                     write_marker();
                   },
                   29,
                   {kMissingLogLine, kMarker}},
        EndingCase{
            "SignalDuringSignalReportIgnored",
            +[] { std::raise(SIGINT); },
            +[] {
              // The SIGINT report is under way when SIGTERM arrives, so SIGTERM is ignored.
              std::raise(SIGTERM);
              write_marker();
            },
            1,
            {"varnaby: error (69): process interrupted (SIGINT)\n", kMarker}},
        EndingCase{"SegvDuringReportReported",
                   kMissingLog,
                   +[] {
                     write_marker();
                     // Written after the marker, so the SIGSEGV report appears third and its
                     // number 174 is the status.
                     std::raise(SIGSEGV);
                   },
                   174,
                   {kMissingLogLine, kMarker, kSegvLine}},
        // Returning from a fault would run it again: it cannot be ignored.
        EndingCase{"FaultDuringReportReported",
                   kMissingLog,
                   +[] {
                     write_marker();
                     // The illegal-instruction fault takes the same path as SIGSEGV, ending with
                     // 168.
                     illegal_instruction();
                   },
                   168,
                   {kMissingLogLine, kMarker,
                    "varnaby: severe (168): Program Exception - illegal "
                    "instruction\n"}}),
    CaseName());

// Intercepting a failure -----------------------------------------------------

// The failure as one record on standard error, so the parent can see it.
void write_failure(std::string_view who, const Failure& failure) {
  // Built first and sent as a single write, so the parent sees it as one record.
  const std::string record =
      std::string(who) + ": " + std::to_string(int(failure.number)) + ", " +
      std::to_string(failure.unit) + ", " + std::string(failure.file) + ", " +
      std::to_string(failure.sys_errno) + "\n";
  (void)!write(2, record.data(), record.size());
}

// Carries the failure out of report_failure as an exception. Its `file` stays valid in the catch
// only because the test passes a string literal.
struct Intercepted {
  Failure failure;
};

// Throws through report_failure, so nothing is written and the exit step does not run.
void throw_intercepted(const Failure& failure) { throw Intercepted{failure}; }
// Returns, so report_failure goes on to write the report and run the exit step as usual.
void write_and_return(const Failure& failure) {
  write_failure("handler", failure);
}

struct HandlerCase {
  const char* name;
  FailureHandler handler;
  // When set, the handler is installed and then removed again with nullptr before the failure.
  bool remove_before_failing;
  int exit_status;
  std::vector<std::string> writes;  // a report by its first line only
};

// Test output names a case instead of showing its bytes.
void PrintTo(const HandlerCase& c, std::ostream* out) { *out << c.name; }

class FailureHandlerTest : public testing::TestWithParam<HandlerCase> {};

TEST_P(FailureHandlerTest, SeesTheFailureFirst) {
  static const HandlerCase* current;  // the child's body takes no arguments
  current = &GetParam();
  const ChildRun run = run_in_child([] {
    set_exit_step(write_marker);
    set_failure_handler(current->handler);
    // Checks that passing nullptr removes an installed handler.
    if (current->remove_before_failing) set_failure_handler(nullptr);
    try {
      report_failure(ErrorNumber::file_not_found, 2, "/tmp/logs/run1.log",
                     ENOENT);
    } catch (const Intercepted& caught) {
      write_failure("caught", caught.failure);
    }
  });
  ASSERT_TRUE(WIFEXITED(run.wait_status)) << run.wait_status;
  EXPECT_EQ(WEXITSTATUS(run.wait_status), current->exit_status);
  EXPECT_EQ(first_lines(run), current->writes);
}

// Number 29, unit 2, the file, and ENOENT, which is 2 on Linux.
const std::string kSeenFailure = "29, 2, /tmp/logs/run1.log, 2\n";
const std::string kNoSuchFileLine = "varnaby: No such file or directory\n";

INSTANTIATE_TEST_SUITE_P(
    Handlers, FailureHandlerTest,
    testing::Values(
        // Nothing written, no exit step: the caller goes on.
        HandlerCase{"ThatThrowsTakesItOver",
                    throw_intercepted,
                    false,
                    kBodyReturned,
                    {"caught: " + kSeenFailure}},
        HandlerCase{"ThatReturnsLeavesTheReport",
                    write_and_return,
                    false,
                    29,
                    {"handler: " + kSeenFailure, kNoSuchFileLine,
                     kMissingLogLine, kMarker}},
        HandlerCase{"RemovedIsNotCalled",
                    throw_intercepted,
                    true,
                    29,
                    {kNoSuchFileLine, kMissingLogLine, kMarker}}),
    CaseName());

}  // namespace
}  // namespace frame
