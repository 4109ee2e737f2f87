// End-to-end runs that end in a numbered report, or that must not: files
// that change under the running program, logs that are pipes or sockets,
// limits on descriptors and file size, signals, and CPU fields that do not
// convert.
//
// Each test runs the built program in a fresh directory and compares its
// exit, standard output and log.res byte for byte with what the program
// must have written before the failure (summary_lines.h), the "varnaby: "
// lines of standard error exactly, and the traceback by its layout
// (report_shape.h).
//
// To change a file while the program runs, without timing, the first
// examined log is a FIFO that the test holds open: the program blocks in
// its read until the test writes the log and lets go, so anything the test
// does meanwhile happens after the listing and before the next log is
// looked at.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "case_inputs.h"
#include "fifo_log.h"
#include "frame/testing/case_name.h"
#include "process_view.h"
#include "program_run.h"
#include "report_shape.h"
#include "scratch_test.h"
#include "summary_lines.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a loaded machine; a run takes a few milliseconds.
constexpr std::chrono::seconds kRunLimit{10};

// --- How a run ends -------------------------------------------------------

const WalkLines kNoLines;

// How a run ends after its walk: normally, with totals, or with a report.
struct Ending {
  bool normal = false;
  float cpu_seconds = 0.0f;          // normal: the total
  int failures = 0;                  // normal: NBAD
  std::vector<std::string> reports;  // report: the "varnaby: " lines,
                                     // "@DIR@" for the working directory
  int exit_status = 0;
  int killed_by = 0;
};

Ending normal_end(float cpu_seconds, int failures) {
  return {true, cpu_seconds, failures, {}, 0, 0};
}

Ending report(std::vector<std::string> reports, int exit_status,
              int killed_by = 0) {
  return {false, 0.0f, 0, std::move(reports), exit_status, killed_by};
}

// Everything a run of `lines` listing lines writes, given its walk.
ExpectedRun whole_run(int lines, const WalkLines& walk, const Ending& ending) {
  ExpectedRun run;
  run.listing_lines = lines;
  run.failures = ending.failures;
  run.cpu_seconds = ending.cpu_seconds;
  run.walk = walk;
  run.ends_in_report = !ending.normal;
  return run;
}

// --- Logs ------------------------------------------------------------------

// Normal runs (normal_log, case_inputs.h): the first 12 columns of the text
// after "CPU Time:" are the CPU text of the summary.

constexpr std::string_view kFirstCpu = "     2.50 seconds";
const std::string kFirstLog = normal_log("first", kFirstCpu);
const WalkLines kFirstLine =
    summarised("first.pcr", kFirstCpu, kNormalLogFactor);
constexpr float kFirstSeconds = 2.5f;

// A FIFO cannot be stepped back on, so the first log when it is a FIFO is
// kPipedLog (case_inputs.h), which the scan reads forward to its end.
const WalkLines kPipedLine = no_cpu_time("first.pcr");

void write_file_for_everyone(const fs::path& path, std::string_view bytes) {
  write_file(path, bytes);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                            fs::perms::group_read | fs::perms::others_read);
}

// a1..a5.log and z1, z2.log: empty logs on the listing lines that are
// never examined, so that the examined ones are exactly the test's own.
void add_fillers(const fs::path& dir) {
  for (const char* name :
       {"a1.log", "a2.log", "a3.log", "a4.log", "a5.log", "z1.log", "z2.log"}) {
    write_file_for_everyone(dir / name, "");
  }
}

// --- The running program, seen from outside --------------------------------

// Polls until `condition` holds; false when the program ended first or the
// limit passed.
template <typename Condition>
bool wait_until(pid_t pid, Condition condition) {
  return e2e::wait_until(pid, kRunLimit, condition);
}

// Asleep with `fifo` open: in its read of the FIFO. The wait channel, where
// the kernel shows it, names the pipe read.
bool wait_until_reading(pid_t pid, const fs::path& fifo) {
  return wait_until(pid, [&] {
    if (process_state(pid) != 'S' || !holds_open(pid, fifo)) return false;
    const std::string channel = proc_text(pid, "wchan");
    return channel.empty() || channel == "0" ||
           channel.find("pipe_read") != std::string::npos;
  });
}

bool wait_until_stopped(pid_t pid) {
  return wait_until(pid, [&] { return process_state(pid) == 'T'; });
}

// --- Fixture ---------------------------------------------------------------

class FailureRun : public ScratchTest {
 protected:
  FailureRun() : ScratchTest("varnaby-fail") {}

  void SetUp() override {
    ScratchTest::SetUp();
    if (HasFatalFailure()) return;
    dir_ = fs::canonical(work_).string();
  }

  void TearDown() override {
    if (program_.pid > 0) {
      // A failed assertion left it running.
      kill(program_.pid, SIGKILL);
      waitpid(program_.pid, nullptr, 0);
    }
    ScratchTest::TearDown();
  }

  // uid 65534 must reach the directory, read the logs and create list_log
  // and log.res; mkdtemp made the root private.
  void open_to_everyone() {
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
    fs::permissions(work_, fs::perms::all);
  }

  void start(const RunOptions& options = {}) {
    program_ = start_program(work_, root_, options);
    ASSERT_GT(program_.pid, 0);
  }

  Outcome finish() {
    const Outcome outcome = wait_for_program(program_, kRunLimit);
    program_.pid = -1;
    return outcome;
  }

  // The child of the started program (the run of one of several
  // directories) once it is asleep with `fifo` open; 0 when none came.
  pid_t child_reading(const fs::path& fifo) {
    const std::string children =
        "task/" + std::to_string(program_.pid) + "/children";
    pid_t child = 0;
    const bool came = wait_until(program_.pid, [&] {
      child = std::atoi(proc_text(program_.pid, children.c_str()).c_str());
      return child > 0 && runs_program(child) && process_state(child) == 'S' &&
             holds_open(child, fifo);
    });
    return came ? child : 0;
  }

  // What the program wrote, against what it must have written.
  void expect_run(const Outcome& o, const ExpectedRun& want,
                  const Ending& ending) {
    ASSERT_FALSE(o.timed_out)
        << "still running after " << kRunLimit.count() << " s; stderr:\n"
        << o.err;
    EXPECT_EQ(o.exit_status, ending.exit_status) << "stderr:\n" << o.err;
    EXPECT_EQ(o.killed_by, ending.killed_by);
    expect_written(want, o.out);
    // Only a run that completes counts what it left unexamined.
    if (ending.normal) {
      expect_unexamined_note(want, o.err);
    } else {
      EXPECT_EQ(unexamined_notes(o.err), "") << o.err;
    }
    expect_reports(o.err, ending.reports);
  }

  void expect_reports(const std::string& err,
                      const std::vector<std::string>& wanted) {
    std::vector<std::string> expected;
    for (std::string line : wanted) {
      const size_t at = line.find("@DIR@");
      if (at != std::string::npos) line.replace(at, 5, dir_);
      expected.push_back(line);
    }
    EXPECT_EQ(report_lines(err), expected) << "stderr:\n" << err;
    if (wanted.empty()) return;
    const std::string traceback = traceback_problem(err);
    EXPECT_TRUE(traceback.empty()) << traceback << "\nstderr:\n" << err;
  }

  std::string dir_;  // the working directory as the program names it
  StartedProgram program_;
};

// --- A FIFO log, read to its end or stepped back on ------------------------

struct FifoCase {
  const char* name;
  const char* log;  // what the writer sends before it closes
  WalkLines walk;
  Ending ending;
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kFifoStepBack = {
    "Illegal seek", "severe (23): BACKSPACE error, unit 2, file @DIR@/m1.log"};

const FifoCase kFifoCases[] = {
    // After the CPU line the factor search steps back 36 records.
    {"steps_back_to_the_factor",
     "Control file *.pcr: piped\n"
     " => Rp:  4.00  Chi2:  1.50\n"
     " Normal end of refinement\n"
     "CPU Time:      3.00 seconds\n",
     kNoLines, report(kFifoStepBack, 23)},
    // No control file: the stochastic check steps back 8 records from the
    // end; the first step only clears the end, the second must move.
    {"steps_back_for_the_stochastic_marker",
     "ZENTROVA: simulated annealing of the structure model\n"
     " => Cycle:   1\n",
     kNoLines, report(kFifoStepBack, 23)},
    // Read forward to the end only: no step back is needed.
    {"bad_end_read_to_its_end",
     "Control file *.pcr: piped\n"
     " => Cycle:   1\n"
     " => Cycle:   2\n",
     bad_end("piped.pcr"), normal_end(0.0f, 1)},
    {"no_cpu_time_read_to_its_end",
     "Control file *.pcr: piped\n"
     " Normal end of refinement\n",
     no_cpu_time("piped.pcr"), normal_end(0.0f, 0)},
    // Nothing at all: the back-steps at the start of the log move nothing.
    {"empty", "", no_control_file("m1.log"), normal_end(0.0f, 1)},
};

class FifoLogRun : public FailureRun,
                   public testing::WithParamInterface<FifoCase> {};

TEST_P(FifoLogRun, EndsAsTheReadsAllow) {
  const FifoCase& c = GetParam();
  add_fillers(work_);
  FifoLog fifo(work_ / "m1.log");
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  ASSERT_TRUE(fifo.write_log(c.log));
  start();
  // Let go once the program holds the FIFO, or has ended without waiting
  // for its end (a failed step back); letting go earlier would discard the
  // log unread. A program that does neither fails the bounded wait below.
  wait_until(program_.pid,
             [&] { return holds_open(program_.pid, fifo.path()); });
  fifo.let_go();
  const Outcome o = finish();
  expect_run(o, whole_run(8, c.walk, c.ending), c.ending);
}

INSTANTIATE_TEST_SUITE_P(Failure, FifoLogRun, testing::ValuesIn(kFifoCases),
                         frame::CaseName());

// Asleep in its open of `fifo`, which waits for a writer: the FIFO is not
// among its descriptors yet, log.res written aside is (the walk has
// begun), and the
// kernel, where it shows them, names the wait for a partner or the open
// system call.
bool wait_until_opening(pid_t pid, const fs::path& work, const fs::path& fifo) {
  return wait_until(pid, [&] {
    if (process_state(pid) != 'S' || holds_open(pid, fifo) ||
        !holds_aside(pid, work)) {
      return false;
    }
    const std::string channel = proc_text(pid, "wchan");
    if (channel.find("wait_for_partner") != std::string::npos) return true;
    const std::string call = proc_text(pid, "syscall");
    const std::string openat = std::to_string(SYS_openat) + " ";
    if (call.starts_with(openat)) return true;
    return (channel.empty() || channel == "0") && call.empty();
  });
}

// Nobody holds the FIFO when the program comes to it: its open waits until
// the writer, started only then, opens the FIFO, writes a log and closes.
// The log is read to its end, not taken for an empty one.
TEST_F(FailureRun, FifoLogWaitsForALateWriter) {
  add_fillers(work_);
  const fs::path fifo = work_ / "m1.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0) << std::strerror(errno);
  start();
  ASSERT_TRUE(wait_until_opening(program_.pid, work_, fifo))
      << "the program never waited in its open of m1.log";
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  std::string_view log = kPipedLog;
  while (!log.empty()) {
    const ssize_t n = write(writer, log.data(), log.size());
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << std::strerror(errno);
    log.remove_prefix(static_cast<size_t>(n));
  }
  close(writer);
  const Outcome o = finish();
  const Ending ending = normal_end(0.0f, 0);
  expect_run(o, whole_run(8, kPipedLine, ending), ending);
}

// --- The second log changes while the first, a FIFO, is being read --------

struct LateChangeCase {
  const char* name;
  RunAs run_as;
  void (*prepare)(const fs::path& dir);  // makes m2.log before the run
  // Changes m2.log (or the program) after the listing, before m2.log is
  // looked at; nullptr: nothing changes.
  void (*change)(const fs::path& dir, pid_t pid);
  WalkLines walk;  // after the first log's line
  Ending ending;
};

void PrintTo(const LateChangeCase& c, std::ostream* os) { *os << c.name; }

constexpr std::string_view kSecondCpu = "     12.5 seconds";
const std::string kSecondLog = normal_log("second", kSecondCpu);

void write_second_log(const fs::path& dir) {
  write_file_for_everyone(dir / "m2.log", kSecondLog);
}

void bind_socket(const fs::path& dir) {
  const std::string path = (dir / "m2.log").string();
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return;  // the run then fails
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);  // the socket file stays behind
}

void remove_second_log(const fs::path& dir, pid_t) {
  fs::remove(dir / "m2.log");
}

void make_second_log_unreadable(const fs::path& dir, pid_t) {
  fs::permissions(dir / "m2.log", fs::perms::none);
}

// Cut inside the CPU line: what is left ends in "CPU Time:     12" without
// a line feed, a final line that reads and steps back like any other.
void cut_second_log(const fs::path& dir, pid_t) {
  const size_t cut = kSecondLog.find("12.5") + 2;
  fs::resize_file(dir / "m2.log", cut);
}

// The program holds 0, 1, 2, log.res and the FIFO; after the FIFO is closed
// the next open takes descriptor 4, which a limit of 4 forbids. Lowered
// only now: the shell that makes the listing needs more descriptors than
// the program ever holds (it keeps a copy of its standard output at
// descriptor 10 or above), so no limit set before the start lets the
// listing work and the log's open fail.
void use_up_descriptors(const fs::path&, pid_t pid) {
  struct rlimit limit;
  if (prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0) return;
  limit.rlim_cur = 4;
  prlimit(pid, RLIMIT_NOFILE, &limit, nullptr);
}

const LateChangeCase kLateChangeCases[] = {
    {"socket_log", RunAs::invoking_user, bind_socket, nullptr, kNoLines,
     report({"No such device or address",
             "severe (42): no such device, unit 2, file @DIR@/m2.log"},
            42)},
    // Missing by the time the walk gets to it: reported, not fatal.
    {"log_removed_after_listing", RunAs::invoking_user, write_second_log,
     remove_second_log, not_found("m2.log"), normal_end(0.0f, 1)},
    {"log_made_unreadable_after_listing", RunAs::nobody, write_second_log,
     make_second_log_unreadable, kNoLines,
     report({"Permission denied",
             "severe (9): permission to access file denied, unit 2, file "
             "@DIR@/m2.log"},
            9)},
    {"log_cut_after_listing", RunAs::invoking_user, write_second_log,
     cut_second_log, summarised("second.pcr", "     12", kNormalLogFactor),
     normal_end(12.0f, 0)},
    {"descriptors_used_up_after_listing", RunAs::invoking_user,
     write_second_log, use_up_descriptors, kNoLines,
     report({"Too many open files", "severe (603): too many open files"},
            603 % 256)},
};

class LateChangeRun : public FailureRun,
                      public testing::WithParamInterface<LateChangeCase> {};

TEST_P(LateChangeRun, MeetsTheChangedLog) {
  const LateChangeCase& c = GetParam();
  if (c.run_as == RunAs::nobody && !can_run_as_nobody()) {
    GTEST_SKIP() << "needs root and setpriv to run as uid 65534";
  }
  add_fillers(work_);
  FifoLog fifo(work_ / "m1.log");
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  c.prepare(work_);
  ASSERT_TRUE(fs::exists(fs::symlink_status(work_ / "m2.log")));
  if (c.run_as == RunAs::nobody) open_to_everyone();
  start({.run_as = c.run_as});
  ASSERT_TRUE(wait_until_reading(program_.pid, fifo.path()))
      << "the program never blocked in its read of m1.log";
  if (c.change != nullptr) c.change(work_, program_.pid);
  ASSERT_TRUE(fifo.write_log(kPipedLog));
  fifo.let_go();
  const Outcome o = finish();
  expect_run(o, whole_run(9, kPipedLine + c.walk, c.ending), c.ending);
}

INSTANTIATE_TEST_SUITE_P(Failure, LateChangeRun,
                         testing::ValuesIn(kLateChangeCases),
                         frame::CaseName());

// The working directory is renamed while the first log is read. The logs
// are opened by their names in it, not by the path it had at the start, so
// the second one is still summarised.
TEST_F(FailureRun, DirectoryRenamedDuringTheRun) {
  add_fillers(work_);
  FifoLog fifo(work_ / "m1.log");
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  write_second_log(work_);
  start();
  ASSERT_TRUE(wait_until_reading(program_.pid, fifo.path()))
      << "the program never blocked in its read of m1.log";
  const fs::path moved = root_ / "moved";
  fs::rename(work_, moved);
  ASSERT_TRUE(fifo.write_log(kPipedLog));
  fifo.let_go();
  const Outcome o = finish();
  fs::rename(moved, work_);
  const Ending ending = normal_end(12.5f, 0);
  expect_run(o,
             whole_run(9,
                       kPipedLine + summarised("second.pcr", kSecondCpu,
                                               kNormalLogFactor),
                       ending),
             ending);
}

// --- Signals while the program waits in a read -----------------------------

struct SignalCase {
  const char* name;
  int signo;
  Ending ending;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

const SignalCase kSignalCases[] = {
    {"interrupt", SIGINT,
     report({"error (69): process interrupted (SIGINT)"}, 1)},
    {"termination", SIGTERM,
     report({"error (78): process killed (SIGTERM)"}, 1)},
    {"quit", SIGQUIT,
     report({"error (79): process quit (SIGQUIT)"}, 128 + SIGABRT, SIGABRT)},
    {"segmentation_fault", SIGSEGV,
     report({"severe (174): SIGSEGV, segmentation fault occurred"}, 174)},
};

class SignalRun : public FailureRun,
                  public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalRun, ReportsAndEnds) {
  const SignalCase& c = GetParam();
  add_fillers(work_);
  FifoLog fifo(work_ / "m1.log");
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  start();
  ASSERT_TRUE(wait_until_reading(program_.pid, fifo.path()))
      << "the program never blocked in its read of m1.log";
  ASSERT_EQ(kill(program_.pid, c.signo), 0);
  const Outcome o = finish();
  // Only the header was written: the log never ended.
  expect_run(o, whole_run(8, kNoLines, c.ending), c.ending);
}

INSTANTIATE_TEST_SUITE_P(Failure, SignalRun, testing::ValuesIn(kSignalCases),
                         frame::CaseName());

// With several directories the terminal's interrupt reaches the program
// and the child running a directory alike: the child reports it, once, and
// no further directory is started.
TEST_F(FailureRun, InterruptDuringSeveralDirectoriesIsReportedOnce) {
  const fs::path first = work_ / "first";
  const fs::path second = work_ / "second";
  fs::create_directory(first);
  fs::create_directory(second);
  add_fillers(first);
  add_fillers(second);
  FifoLog fifo(first / "m1.log");
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  start({.arguments = {"first", "second"}});
  const pid_t child = child_reading(fifo.path());
  ASSERT_GT(child, 0) << "the child never blocked in its read of m1.log";
  ASSERT_EQ(kill(program_.pid, SIGINT), 0);
  // The parent hands its signal on to the child, which may have reported,
  // ended and been reaped by now on a busy machine: then it is gone.
  const int sent = kill(child, SIGINT);
  ASSERT_TRUE(sent == 0 || errno == ESRCH) << std::strerror(errno);
  const Outcome o = finish();
  EXPECT_EQ(o.exit_status, 1);
  const std::string report = "varnaby: error (69): process interrupted";
  const size_t at = o.err.find(report);
  EXPECT_NE(at, std::string::npos) << o.err;
  EXPECT_EQ(o.err.find(report, at + 1), std::string::npos) << o.err;
  EXPECT_TRUE(o.out.starts_with("==> first <==\n")) << o.out;
  EXPECT_EQ(o.out.find("==> second <=="), std::string::npos) << o.out;
  EXPECT_FALSE(fs::exists(second / "log.res"));
}

// Sent to the parent of several directories alone, as a script's "kill $!"
// sends it, while the second of three directories waits on a FIFO log: the
// signal reaches the running child, which ends by it, with its one report
// (none for a hangup); the parent waits for it and ends as it ended; the
// third directory is never started and no process of the program is left.
class ParentSignalRun : public FailureRun,
                        public testing::WithParamInterface<SignalEnding> {};

TEST_P(ParentSignalRun, EndsTheRunningDirectoryToo) {
  const SignalEnding& c = GetParam();
  for (const char* name : {"d1", "d2", "d3"}) {
    fs::create_directory(work_ / name);
    add_fillers(work_ / name);
  }
  write_file(work_ / "d1" / "m1.log", kFirstLog);
  FifoLog fifo(work_ / "d2" / "m1.log");
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  start({.arguments = {"d1", "d2", "d3"}});
  const pid_t child = child_reading(fifo.path());
  ASSERT_GT(child, 0)
      << "the second directory's run never blocked in its read of m1.log";
  ASSERT_EQ(kill(program_.pid, c.signo), 0);
  const Outcome o = finish();

  ASSERT_FALSE(o.timed_out) << "stderr:\n" << o.err;
  EXPECT_EQ(o.exit_status, c.exit_status) << "stderr:\n" << o.err;
  EXPECT_EQ(o.killed_by, c.killed_by);
  EXPECT_EQ(report_lines(o.err), c.reports) << "stderr:\n" << o.err;
  EXPECT_NE(o.out.find("==> d2 <=="), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("==> d3 <=="), std::string::npos) << o.out;
  EXPECT_FALSE(fs::exists(work_ / "d3" / "log.res"));
  EXPECT_FALSE(fs::exists(work_ / "d3" / "list_log"));
  const char state = process_state(child);
  EXPECT_TRUE(state == '\0' || state == 'Z')
      << "the second directory's run outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Failure, ParentSignalRun,
                         testing::ValuesIn(sent_signal_endings()),
                         frame::CaseName());

// SIGINT bit in a /proc/PID/status signal mask such as "SigIgn:".
bool interrupt_in_mask(pid_t pid, std::string_view field) {
  const std::string status = proc_text(pid, "status");
  const size_t at = status.find(std::string(field) + ":");
  if (at == std::string::npos) return false;
  const unsigned long long mask =
      std::strtoull(status.c_str() + at + field.size() + 1, nullptr, 16);
  return ((mask >> (SIGINT - 1)) & 1u) != 0;
}

// A background job starts with SIGINT ignored; the program must leave it
// so. Had it installed its report, the SIGINT would be pending on the
// blocked read and reported before the run could end normally.
TEST_F(FailureRun, IgnoredInterruptStaysIgnored) {
  add_fillers(work_);
  FifoLog fifo(work_ / "m1.log");
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  start({.interrupt_ignored = true});
  ASSERT_TRUE(wait_until_reading(program_.pid, fifo.path()));
  // An emulator catches every signal itself and ignores for its program.
  if (!program_is_emulated()) {
    EXPECT_TRUE(interrupt_in_mask(program_.pid, "SigIgn"));
  }
  ASSERT_EQ(kill(program_.pid, SIGINT), 0);
  ASSERT_TRUE(fifo.write_log(kPipedLog));
  fifo.let_go();
  const Outcome o = finish();
  const Ending ending = normal_end(0.0f, 0);
  expect_run(o, whole_run(8, kPipedLine, ending), ending);
}

// Stopping and continuing a read in progress is no failure of the read.
TEST_F(FailureRun, StopAndContinueDuringARead) {
  add_fillers(work_);
  FifoLog fifo(work_ / "m1.log");
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  start();
  ASSERT_TRUE(wait_until_reading(program_.pid, fifo.path()));
  for (int round = 1; round <= 5; ++round) {
    ASSERT_EQ(kill(program_.pid, SIGSTOP), 0);
    ASSERT_TRUE(wait_until_stopped(program_.pid)) << "round " << round;
    ASSERT_EQ(kill(program_.pid, SIGCONT), 0);
    ASSERT_TRUE(wait_until_reading(program_.pid, fifo.path()))
        << "round " << round;
  }
  // A stop before any byte and one between two parts of the log.
  ASSERT_TRUE(fifo.write_log(kPipedLog.substr(0, 10)));
  ASSERT_EQ(kill(program_.pid, SIGSTOP), 0);
  ASSERT_TRUE(wait_until_stopped(program_.pid));
  ASSERT_EQ(kill(program_.pid, SIGCONT), 0);
  ASSERT_TRUE(fifo.write_log(kPipedLog.substr(10)));
  fifo.let_go();
  const Outcome o = finish();
  const Ending ending = normal_end(0.0f, 0);
  expect_run(o, whole_run(8, kPipedLine, ending), ending);
}

// --- A write that meets the file-size limit --------------------------------

// log.res may grow to 2048 bytes. Its header takes 217, each summary line
// 155, so the first eleven lines fit and the twelfth would end at 2077: its
// first part is written, the write fails, and the part must go again.
TEST_F(FailureRun, FileSizeLimitLeavesWholeRecords) {
  constexpr rlim_t kLimit = 2048;
  constexpr int kLogs = 12;
  add_fillers(work_);
  WalkLines walk;
  for (int k = 1; k <= kLogs; ++k) {
    char stem[8];
    std::snprintf(stem, sizeof stem, "r%02d", k);
    write_file(work_ / (std::string("m") + stem + ".log"),
               normal_log(stem, "      1.0 seconds"));
    walk += summarised(std::string(stem) + ".pcr", "      1.0 seconds",
                       kNormalLogFactor);
  }
  constexpr int kLines = kLogs + 7;
  const Ending ending =
      report({"File too large",
              "severe (38): error during write, unit 1, file @DIR@/log.res"},
             38);
  // The whole records that fit, worked out line by line.
  ExpectedRun kept = whole_run(kLines, kNoLines, ending);
  size_t at = 0;
  int whole_lines = 0;
  while (at < walk.log_res.size()) {
    const size_t next = walk.log_res.find('\n', at) + 1;
    if (kept.log_res().size() + (next - at) > kLimit) break;
    kept.walk.log_res += walk.log_res.substr(at, next - at);
    at = next;
    ++whole_lines;
  }
  ASSERT_LT(whole_lines, kLogs) << "the limit must stop the walk";
  ASSERT_EQ(whole_lines, 11);

  start({.file_size_limit = kLimit});
  const Outcome o = finish();
  ASSERT_LT(read_file(work_ / "list_log").size(), kLimit)
      << "the listing itself must fit under the limit";
  expect_run(o, kept, ending);
}

// --- Numbers that the CPU field cannot be converted to ---------------------

struct CpuFieldCase {
  const char* name;
  const char* field;  // after "CPU Time:"
};

void PrintTo(const CpuFieldCase& c, std::ostream* os) { *os << c.name; }

const CpuFieldCase kCpuFieldCases[] = {
    {"beyond_the_largest_real", " 1e39 seconds"},
    {"text_constant", " 'abc'"},
    {"repeat_count_not_whole", " 1.5*3"},
    {"second_exponent_sign", " 1+2+3"},
};

class CpuFieldRun : public FailureRun,
                    public testing::WithParamInterface<CpuFieldCase> {};

// m1 is summarised and m2 ends badly before m3's field fails: their lines
// stay, and no totals follow. The report comes after a line that names the
// log and --keep-going.
TEST_P(CpuFieldRun, ConversionFailsAfterEarlierLogs) {
  const CpuFieldCase& c = GetParam();
  add_fillers(work_);
  write_file(work_ / "m1.log", kFirstLog);
  write_file(work_ / "m2.log",
             "Control file *.pcr: second\n"
             " => Cycle:   1\n");
  write_file(work_ / "m3.log", normal_log("third", c.field));
  start();
  const Outcome o = finish();
  const Ending ending =
      report({"m3.log: the CPU time is not a number; --keep-going counts it "
              "as none and goes on",
              "severe (64): input conversion error, unit -5, file Internal "
              "List-Directed Read"},
             64);
  expect_run(o, whole_run(10, kFirstLine + bad_end("second.pcr"), ending),
             ending);
}

INSTANTIATE_TEST_SUITE_P(Failure, CpuFieldRun,
                         testing::ValuesIn(kCpuFieldCases), frame::CaseName());

// A report in the middle of a directory, where scanning threads may have
// read far ahead of it: every log after it fails in a way of its own (a
// report of another number, a missing log, a FIFO no one writes, a bad
// end), and none of that shows, nor any later log's line.
TEST_F(FailureRun, ReportInTheMiddleHidesEveryLaterLog) {
  constexpr int kBefore = 80;  // summarised logs before the report
  constexpr int kAfter = 80;   // summarised logs after the others
  add_fillers(work_);
  const auto name = [](int k) {
    std::string text = std::to_string(1000 + k).substr(1);
    return "m" + text + ".log";
  };
  WalkLines walk;
  int k = 1;
  for (; k <= kBefore; ++k) {
    const std::string stem = "run" + std::to_string(k);
    write_file(work_ / name(k), normal_log(stem, " 1.5"));
    walk += summarised(stem + ".pcr", " 1.5", kNormalLogFactor);
  }
  write_file(work_ / name(k++), normal_log("long", " ********"));
  const int reported = k - 1;
  write_file(work_ / name(k++), normal_log("empty", "   "));
  write_file(work_ / name(k++), normal_log("huge", " 1e39 seconds"));
  fs::create_symlink("gone.log", work_ / name(k++));
  ASSERT_EQ(mkfifo((work_ / name(k++)).c_str(), 0600), 0);
  write_file(work_ / name(k++), "Control file *.pcr: cut\n");
  for (const int last = k + kAfter; k < last; ++k) {
    write_file(work_ / name(k), normal_log("late", " 1.5"));
  }
  start();
  const Outcome o = finish();
  const Ending ending =
      report({name(reported) +
                  ": the CPU time is not a number; --keep-going counts it "
                  "as none and goes on",
              "severe (59): list-directed I/O syntax error, unit -5, file "
              "Internal List-Directed Read"},
             59);
  expect_run(o, whole_run(k - 1 + 7, walk, ending), ending);
}

// --- Opens and reads held up by the test -----------------------------------

// The test answers every open (and, if asked, every read) of one file
// before the system carries it out, and may change the file meanwhile:
// the one way to act between the program's existence check and its open,
// or between two of its reads. Needs CAP_SYS_ADMIN.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() {
    if (fd_ >= 0) close(fd_);
  }

  bool hold(const fs::path& file, bool reads) {
    fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fd_ < 0) return false;
    const uint64_t mask = FAN_OPEN_PERM | (reads ? FAN_ACCESS_PERM : 0);
    return fanotify_mark(fd_, FAN_MARK_ADD, mask, AT_FDCWD, file.c_str()) == 0;
  }

  // Answers the events until the program ends or the limit passes:
  // `answer`(is_read, nth of its kind from 1) says whether to let it go on.
  template <typename Answer>
  void serve(pid_t pid, Answer answer) {
    const Clock::time_point deadline = Clock::now() + kRunLimit;
    int opens = 0, reads = 0;
    while (Clock::now() < deadline) {
      siginfo_t info = {};
      if (waitid(P_PID, static_cast<id_t>(pid), &info,
                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        return;  // ended; reaped by the caller
      }
      alignas(fanotify_event_metadata) char events[4096];
      const ssize_t got = read_nonblocking(events, sizeof events);
      if (got <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      size_t left = static_cast<size_t>(got);
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(events);
           FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        const bool is_read = (event->mask & FAN_ACCESS_PERM) != 0;
        const bool go_on = answer(is_read, is_read ? ++reads : ++opens);
        const fanotify_response response = {
            event->fd, static_cast<uint32_t>(go_on ? FAN_ALLOW : FAN_DENY)};
        (void)!write(fd_, &response, sizeof response);
        close(event->fd);
      }
    }
  }

 private:
  ssize_t read_nonblocking(char* buffer, size_t size) {
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    return read(fd_, buffer, size);
  }

  int fd_ = -1;
};

struct HeldFileCase {
  const char* name;
  bool reads;  // hold the reads as well as the opens
  // Answers an open or read of m2.log, and may change it first.
  bool (*answer)(const fs::path& dir, bool is_read, int nth);
  WalkLines walk;  // after the first log's line
  Ending ending;
};

void PrintTo(const HeldFileCase& c, std::ostream* os) { *os << c.name; }

// The read-write open is refused while the file is removed; the read-only
// retry then finds no file.
bool remove_during_open(const fs::path& dir, bool, int nth) {
  if (nth == 1) fs::remove(dir / "m2.log");
  return false;
}

bool refuse(const fs::path&, bool, int) { return false; }

// Only the read-write open is refused: the log is read through the
// read-only retry.
bool refuse_first_open(const fs::path&, bool is_read, int nth) {
  return is_read || nth > 1;
}

// The second read finds the log cut to 4096 bytes, before "Normal end".
bool cut_before_second_read(const fs::path& dir, bool is_read, int nth) {
  if (is_read && nth == 2) fs::resize_file(dir / "m2.log", 4096);
  return true;
}

// "Normal end" and the CPU line lie past 512 KiB of 100-byte lines, far
// beyond the first read (a buffer of 8192 bytes).
std::string long_second_log() {
  std::string log = "Control file *.pcr: second\n";
  for (int k = 0; k < 5300; ++k) log += std::string(99, '#') + "\n";
  return log + " Normal end of refinement\nCPU Time:      1.0 seconds\n";
}

const HeldFileCase kHeldFileCases[] = {
    {"removed_between_check_and_open", false, remove_during_open, kNoLines,
     report({"No such file or directory",
             "severe (29): file not found, unit 2, file @DIR@/m2.log"},
            29)},
    {"open_refused_twice", false, refuse, kNoLines,
     report({"Operation not permitted",
             "severe (30): open failure, unit 2, file @DIR@/m2.log"},
            30)},
    {"read_only_retry_reads_the_log", false, refuse_first_open,
     summarised("second.pcr", "      1.0 seconds", kNormalLogFactor),
     normal_end(kFirstSeconds + 1.0f, 0)},
    {"cut_between_two_reads", true, cut_before_second_read,
     bad_end("second.pcr"), normal_end(kFirstSeconds, 1)},
};

class HeldFileRun : public FailureRun,
                    public testing::WithParamInterface<HeldFileCase> {};

TEST_P(HeldFileRun, MeetsWhatTheSystemSays) {
  const HeldFileCase& c = GetParam();
  add_fillers(work_);
  write_file(work_ / "m1.log", kFirstLog);
  write_file(work_ / "m2.log", c.reads
                                   ? long_second_log()
                                   : normal_log("second", "      1.0 seconds"));
  HeldFile held;
  if (!held.hold(work_ / "m2.log", c.reads)) {
    GTEST_SKIP() << "cannot hold opens here (fanotify needs CAP_SYS_ADMIN): "
                 << std::strerror(errno);
  }
  start();
  const fs::path dir = work_;
  held.serve(program_.pid, [&](bool is_read, int nth) {
    return c.answer(dir, is_read, nth);
  });
  const Outcome o = finish();
  expect_run(o, whole_run(9, kFirstLine + c.walk, c.ending), c.ending);
}

INSTANTIATE_TEST_SUITE_P(Failure, HeldFileRun,
                         testing::ValuesIn(kHeldFileCases), frame::CaseName());

}  // namespace
}  // namespace e2e
