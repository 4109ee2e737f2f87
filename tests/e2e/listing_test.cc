// End-to-end runs about the listing and log.res: signals while the listing
// is made, a listing that cannot be made, names planted as list_log, two
// runs in one directory, listing lines that look like the end-of-file mark,
// and a standard output that would block.
//
// A listing is slowed down, without timing, by a stand-in for a command
// that the listing runs, placed first on PATH: it notes its process id in
// a file beside the working directory and then sleeps, so the test knows
// when the listing is under way and which processes must be gone after.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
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
constexpr std::chrono::seconds kRunLimit{20};

const std::string kBannerOut = banner_lines();

// The fields of /proc/PID/stat after the command's name: the state is the
// first, the process group the third. Empty when the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string stat = proc_text(pid, "stat");
  const size_t paren = stat.rfind(')');
  std::vector<std::string> fields;
  if (paren == std::string::npos) return fields;
  std::string field;
  for (const char c : stat.substr(paren + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  return fields;
}

// Processes of `group` that still run (a zombie has ended).
std::vector<pid_t> running_in_group(pid_t group) {
  std::vector<pid_t> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::vector<std::string> fields = stat_fields(pid);
    if (fields.size() < 3 || fields[0] == "Z" || fields[0] == "X") continue;
    if (std::stoi(fields[2]) == group) found.push_back(pid);
  }
  return found;
}

template <typename Condition>
bool wait_until(Condition condition) {
  const Clock::time_point deadline = Clock::now() + kRunLimit;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void make_executable(const fs::path& path, std::string_view script) {
  write_file(path, script);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// The names in `dir`, links and FIFOs included.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class ListingRun : public ScratchTest {
 protected:
  ListingRun() : ScratchTest("varnaby-listing") {}

  void TearDown() override {
    for (const pid_t pid : started_) {
      if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    ScratchTest::TearDown();
  }

  StartedProgram start(const fs::path& capture, RunOptions options = {}) {
    fs::create_directories(capture);
    if (fs::exists(root_ / "bin"))
      options.path_prefix = (root_ / "bin").string();
    const StartedProgram program = start_program(work_, capture, options);
    started_.push_back(program.pid);
    return program;
  }

  Outcome finish(const StartedProgram& program) {
    const Outcome outcome = wait_for_program(program, kRunLimit);
    std::erase(started_, program.pid);
    return outcome;
  }

  // Starts `program` in the working directory, as start_program() does, but
  // with standard output (and standard error, unless -1) on descriptors of
  // the test's making, after `prepare` has run in the child.
  template <typename Prepare>
  pid_t fork_program(const std::string& program, int out_fd, int err_fd,
                     Prepare prepare) {
    const std::string dir = work_.string();
    std::string path_var = "PATH=";
    if (fs::exists(root_ / "bin")) path_var += (root_ / "bin").string() + ":";
    path_var += std::getenv("PATH");
    // Built before fork: the child only duplicates, changes directory and
    // executes.
    std::vector<std::string> emulator = emulator_words();
    std::string program_path = program;
    std::vector<char*> argv;
    for (std::string& word : emulator) argv.push_back(word.data());
    argv.push_back(program_path.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out_fd, STDOUT_FILENO);
      if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(126);
      prepare();
      char lc_all[] = "LC_ALL=C";
      char* env[] = {lc_all, const_cast<char*>(path_var.c_str()), nullptr};
      execve(argv[0], argv.data(), env);
      _exit(127);
    }
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  // The program as a job started by a shell with job control: the leader
  // of a process group of its own, every signal at its default action.
  StartedProgram start_as_job(const fs::path& capture) {
    fs::create_directories(capture);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int out = open((capture / "stdout").c_str(), flags, 0644);
    const int err = open((capture / "stderr").c_str(), flags, 0644);
    const pid_t pid = fork_program(VARNABY_PROGRAM, out, err, [] {
      for (const int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        signal(signo, SIG_DFL);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (setpgid(0, 0) != 0) _exit(126);
    });
    close(out);
    close(err);
    return {pid, capture};
  }

  // A stand-in for `command` that notes its process id in root_/noted and
  // sleeps far longer than any test waits.
  void slow_down(const char* command) {
    fs::create_directories(root_ / "bin");
    make_executable(root_ / "bin" / command,
                    "#!/bin/sh\necho $$ > ../noted.tmp && mv ../noted.tmp "
                    "../noted\nexec sleep 600\n");
  }

  // The process id noted by the stand-in; -1 when none came.
  pid_t noted_pid() {
    const fs::path noted = root_ / "noted";
    if (!wait_until([&] { return fs::exists(noted); })) return -1;
    return std::stoi(read_file(noted));
  }

  std::vector<pid_t> started_;
};

// --- Signals while the listing is made ------------------------------------

struct ListingSignalCase {
  std::string name;
  SignalEnding ending;
  // Sent to the program's process group, as the terminal sends its keys to
  // the foreground job, rather than to the program alone.
  bool from_terminal;
};

void PrintTo(const ListingSignalCase& c, std::ostream* os) { *os << c.name; }

// Each signal sent to the program alone; the terminal's two keys, SIGINT
// and SIGQUIT, also to its process group.
std::vector<ListingSignalCase> listing_signal_cases() {
  std::vector<ListingSignalCase> cases;
  for (const SignalEnding& ending : sent_signal_endings()) {
    cases.push_back({ending.name, ending, false});
  }
  for (const SignalEnding& ending : sent_signal_endings()) {
    if (ending.signo != SIGINT && ending.signo != SIGQUIT) continue;
    cases.push_back(
        {std::string(ending.name) + "_from_the_terminal", ending, true});
  }
  return cases;
}

class ListingSignalRun : public ListingRun,
                         public testing::WithParamInterface<ListingSignalCase> {
};

// The signal goes to the program alone, as kill(1) sends it, or to the
// process group that the program leads, as the terminal's keys go to the
// foreground job. The run ends as at any other moment, log.res stays as it
// was, no process of the listing is left and no file but the logs and
// log.res.
TEST_P(ListingSignalRun, EndsTheRunAndTheListing) {
  const ListingSignalCase& c = GetParam();
  add_fillers_around(work_);
  write_file(work_ / "m1.log", normal_log("first", " 1.0 seconds"));
  const std::string old_results = "an earlier run's results\n";
  write_file(work_ / "log.res", old_results);
  const std::set<std::string> before = names_in(work_);
  slow_down("ls");

  StartedProgram program;
  if (c.from_terminal) {
    program = start_as_job(root_ / "capture");
  } else {
    program = start(root_ / "capture");
  }
  ASSERT_GT(program.pid, 0);
  const pid_t sleeper = noted_pid();
  ASSERT_GT(sleeper, 0) << "the listing never reached ls";
  const std::vector<std::string> fields = stat_fields(sleeper);
  ASSERT_GE(fields.size(), 3u);
  const pid_t group = std::stoi(fields[2]);
  EXPECT_NE(group, program.pid);
  ASSERT_EQ(kill(c.from_terminal ? -program.pid : program.pid, c.ending.signo),
            0);
  const Outcome o = finish(program);

  ASSERT_FALSE(o.timed_out) << "stderr:\n" << o.err;
  EXPECT_EQ(o.exit_status, c.ending.exit_status) << "stderr:\n" << o.err;
  EXPECT_EQ(o.killed_by, c.ending.killed_by);
  EXPECT_EQ(o.out, kBannerOut);
  EXPECT_EQ(report_lines(o.err), c.ending.reports) << "stderr:\n" << o.err;
  EXPECT_EQ(read_file(work_ / "log.res"), old_results);
  EXPECT_EQ(names_in(work_), before);
  EXPECT_TRUE(wait_until([&] { return running_in_group(group).empty(); }))
      << "a process of the listing is still running";
}

INSTANTIATE_TEST_SUITE_P(Listing, ListingSignalRun,
                         testing::ValuesIn(listing_signal_cases()),
                         frame::CaseName());

// --- A listing that cannot be made ----------------------------------------

// The shell dies while it makes the listing (as it does when a memory
// limit stops it in the glob, or the system kills it): no listing is
// trusted, report 41, before log.res is touched.
TEST_F(ListingRun, ShellEndedBySignalEndsTheRun) {
  for (const char* signal_name : {"KILL", "SEGV"}) {
    SCOPED_TRACE(signal_name);
    fs::remove_all(work_);
    fs::create_directories(work_);
    add_fillers_around(work_);
    write_file(work_ / "log.res", "kept\n");
    fs::create_directories(root_ / "bin");
    // sort is a child of the shell itself.
    make_executable(root_ / "bin" / "sort",
                    std::string("#!/bin/sh\nkill -") + signal_name +
                        " $PPID\nexec /usr/bin/sort \"$@\"\n");
    const StartedProgram program = start(root_ / "capture");
    const Outcome o = finish(program);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_status, 41) << "stderr:\n" << o.err;
    EXPECT_EQ(o.out, kBannerOut);
    EXPECT_EQ(
        report_lines(o.err),
        std::vector<std::string>{"severe (41): insufficient virtual memory"})
        << "stderr:\n"
        << o.err;
    EXPECT_EQ(read_file(work_ / "log.res"), "kept\n");
    EXPECT_EQ(names_in(work_).count("list_log"), 0u);
  }
}

// A directory the run cannot write ends the run at the listing, with the
// refusal for list_log (unit 50), before log.res is touched.
TEST_F(ListingRun, DirectoryThatCannotBeWrittenEndsAtTheListing) {
  if (!can_run_as_nobody()) {
    GTEST_SKIP() << "needs root and setpriv to run as uid 65534";
  }
  add_fillers_around(work_);
  write_file(work_ / "log.res", "kept\n");
  write_file(work_ / "list_log", "an old listing\n");
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  // A listing left by another user, which uid 65534 may not write.
  fs::permissions(work_ / "log.res", fs::perms::all);
  fs::permissions(work_ / "list_log",
                  fs::perms::owner_read | fs::perms::owner_write |
                      fs::perms::group_read | fs::perms::others_read);
  fs::permissions(work_, fs::perms::owner_all | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  const StartedProgram program =
      start(root_ / "capture", {.run_as = RunAs::nobody});
  const Outcome o = finish(program);
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_status, 9) << "stderr:\n" << o.err;
  EXPECT_EQ(o.out, kBannerOut);
  const std::string dir = fs::canonical(work_).string();
  EXPECT_EQ(report_lines(o.err),
            (std::vector<std::string>{
                "Permission denied",
                "severe (9): permission to access file denied, unit 50, file " +
                    dir + "/list_log"}))
      << "stderr:\n"
      << o.err;
  EXPECT_TRUE(traceback_problem(o.err).empty()) << o.err;
  EXPECT_EQ(read_file(work_ / "log.res"), "kept\n");
  EXPECT_EQ(read_file(work_ / "list_log"), "an old listing\n");
}

// A process limit that leaves no process for the shell: report 41 with the
// system's words, before log.res is touched. The limit binds uid 65534
// only, so the run is started as that user.
TEST_F(ListingRun, ProcessLimitEndsTheRunAtTheListing) {
  if (!can_run_as_nobody()) {
    GTEST_SKIP() << "needs root to run as uid 65534";
  }
  if (program_is_emulated()) {
    GTEST_SKIP() << "the emulator itself needs more processes than the limit";
  }
  add_fillers_around(work_);
  write_file(work_ / "log.res", "kept\n");
  fs::permissions(work_ / "log.res", fs::perms::all);
  const fs::perms kOpen = fs::perms::owner_all | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec;
  fs::permissions(root_, kOpen);
  fs::permissions(work_, fs::perms::all);
  const fs::path program = root_ / "varnaby";
  fs::copy_file(VARNABY_PROGRAM, program);
  fs::permissions(program, kOpen);
  const int out = open((root_ / "stdout").c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open((root_ / "stderr").c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  const pid_t pid = fork_program(program.string(), out, err, [] {
    const struct rlimit one = {1, 1};
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
        setrlimit(RLIMIT_NPROC, &one) != 0 || setuid(65534) != 0) {
      _exit(126);
    }
  });
  close(out);
  close(err);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::erase(started_, pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 127) {
    GTEST_SKIP() << "other processes of uid 65534 leave none for the program";
  }
  const std::string err_text = read_file(root_ / "stderr");
  EXPECT_EQ(WEXITSTATUS(status), 41) << err_text;
  EXPECT_EQ(read_file(root_ / "stdout"), kBannerOut);
  EXPECT_EQ(
      report_lines(err_text),
      (std::vector<std::string>{"Resource temporarily unavailable",
                                "severe (41): insufficient virtual memory"}))
      << err_text;
  EXPECT_EQ(read_file(work_ / "log.res"), "kept\n");
  EXPECT_EQ(names_in(work_).count("list_log"), 0u);
}

// --- A listing that cannot be written whole --------------------------------

// 320 logs whose listing takes some 24 KB; an earlier run's list_log and
// log.res, which a listing cut short must leave as they are.
void make_long_listing_and_old_files(const fs::path& dir) {
  for (int k = 1; k <= 320; ++k) {
    write_file(dir / numbered("a_refinement_of_the_series_%03d.log", k), "");
  }
  write_file(dir / "list_log", "an old listing\n");
  write_file(dir / "log.res", "kept\n");
}

// The listing is the program's to write: the write that fails ends the run
// with report 38 naming list_log (unit 50), before log.res is touched, and
// no half listing is left behind.
void expect_listing_not_written(const Outcome& o, const fs::path& work,
                                const std::string& system_line) {
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_status, 38) << "stderr:\n" << o.err;
  EXPECT_EQ(o.out, kBannerOut);
  const std::string dir = fs::canonical(work).string();
  EXPECT_EQ(report_lines(o.err),
            (std::vector<std::string>{
                system_line, "severe (38): error during write, unit 50, file " +
                                 dir + "/list_log"}))
      << "stderr:\n"
      << o.err;
  EXPECT_TRUE(traceback_problem(o.err).empty()) << o.err;
  EXPECT_EQ(read_file(work / "log.res"), "kept\n");
  EXPECT_EQ(read_file(work / "list_log"), "an old listing\n");
  for (const std::string& name : names_in(work)) {
    EXPECT_FALSE(name.starts_with("list_log.")) << name << " left behind";
  }
}

// A file-size limit of 8 KB (as "prlimit --fsize=8192" sets it) stops the
// listing a third of the way through.
TEST_F(ListingRun, ListingPastTheFileSizeLimitEndsTheRun) {
  make_long_listing_and_old_files(work_);
  const StartedProgram program =
      start(root_ / "capture", {.file_size_limit = 8192});
  expect_listing_not_written(finish(program), work_, "File too large");
}

// A small file system of its own, filled but for a page: the listing does
// not fit. Mounting needs root (CAP_SYS_ADMIN); elsewhere the test is
// skipped and says so.
TEST_F(ListingRun, ListingOnAFullFileSystemEndsTheRun) {
  if (mount("varnaby-full", work_.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    const fs::path& dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{work_};
  make_long_listing_and_old_files(work_);
  {
    const int fd =
        open((work_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'x');
    while (write(fd, page.data(), page.size()) > 0) {
    }
    close(fd);
    // One page free again: the listing starts, and cannot go on.
    ASSERT_EQ(truncate((work_ / "filler").c_str(),
                       static_cast<off_t>(fs::file_size(work_ / "filler") -
                                          page.size())),
              0);
  }
  const StartedProgram program = start(root_ / "capture");
  expect_listing_not_written(finish(program), work_, "No space left on device");
}

// --- Listed logs left unexamined -------------------------------------------

struct UnexaminedCase {
  const char* name;
  int logs;
  std::vector<std::string> arguments;
  std::string err;  // all of standard error
};

void PrintTo(const UnexaminedCase& c, std::ostream* os) { *os << c.name; }

// The line names the logs it left out, in listing order: lines 1 to 5 and
// the last two, or every line of a listing of seven or fewer.
const UnexaminedCase kUnexaminedCases[] = {
    {"twelve_logs",
     12,
     {},
     "varnaby: 7 of 12 listed logs were not examined (the first five and "
     "the last two lines of the listing): l01.log l02.log l03.log l04.log "
     "l05.log l11.log l12.log; --all examines every one\n"},
    {"eight_logs",
     8,
     {},
     "varnaby: 7 of 8 listed logs were not examined (the first five and "
     "the last two lines of the listing): l01.log l02.log l03.log l04.log "
     "l05.log l07.log l08.log; --all examines every one\n"},
    {"seven_logs",
     7,
     {},
     "varnaby: 7 of 7 listed logs were not examined (every line of a "
     "listing of seven lines or fewer): l01.log l02.log l03.log l04.log "
     "l05.log l06.log l07.log; --all examines every one\n"},
    {"five_logs",
     5,
     {},
     "varnaby: 5 of 5 listed logs were not examined (every line of a "
     "listing of seven lines or fewer): l01.log l02.log l03.log l04.log "
     "l05.log; --all examines every one\n"},
    {"one_log",
     1,
     {},
     "varnaby: 1 of 1 listed logs were not examined (every line of a "
     "listing of seven lines or fewer): l01.log; --all examines every one\n"},
    {"twelve_logs_with_all", 12, {"--all"}, ""},
    {"twelve_logs_as_rows",
     12,
     {"--csv"},
     "varnaby: 7 of 12 listed logs were not examined (the first five and "
     "the last two lines of the listing): l01.log l02.log l03.log l04.log "
     "l05.log l11.log l12.log; --all examines every one\n"},
    {"no_logs", 0, {}, ""},
};

class UnexaminedRun : public ListingRun,
                      public testing::WithParamInterface<UnexaminedCase> {};

// Empty logs: each examined one is a run without a control file. Standard
// output (as far as the screen lines go) and log.res are those of any run;
// standard error holds the one line, or nothing.
TEST_P(UnexaminedRun, SaysHowManyWereLeftOut) {
  const UnexaminedCase& c = GetParam();
  ExpectedRun want;
  want.listing_lines = c.logs;
  const bool all = !c.arguments.empty() && c.arguments[0] == "--all";
  for (int k = 1; k <= c.logs; ++k) {
    const std::string name = numbered("l%02d.log", k);
    write_file(work_ / name, "");
    if (all || (k >= 6 && k <= c.logs - 2)) {
      want.walk += no_control_file(name);
      ++want.failures;
    }
  }
  const StartedProgram program =
      start(root_ / "capture", {.arguments = c.arguments});
  const Outcome o = finish(program);
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_status, 0) << o.err;
  EXPECT_EQ(o.err, c.err);
  if (c.arguments.empty() || all) {
    expect_written(want, o.out);
  } else {
    EXPECT_EQ(read_file(work_ / "log.res"), want.log_res());
  }
}

INSTANTIATE_TEST_SUITE_P(Listing, UnexaminedRun,
                         testing::ValuesIn(kUnexaminedCases),
                         frame::CaseName());

// With several directories each one that left logs unexamined says so in
// a line of its own, after its run, naming its directory; an empty one
// says nothing.
TEST_F(ListingRun, EachDirectoryCountsItsOwn) {
  const int counts[] = {12, 0, 3};
  const char* const names[] = {"d1", "d2", "d3"};
  for (int d = 0; d < 3; ++d) {
    fs::create_directory(work_ / names[d]);
    for (int k = 1; k <= counts[d]; ++k) {
      write_file(work_ / names[d] / numbered("l%02d.log", k), "");
    }
  }
  const StartedProgram program =
      start(root_ / "capture", {.arguments = {"d1", "d2", "d3"}});
  const Outcome o = finish(program);
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_status, 0) << o.err;
  EXPECT_EQ(o.err,
            "varnaby: d1: 7 of 12 listed logs were not examined (the first "
            "five and the last two lines of the listing): l01.log l02.log "
            "l03.log l04.log l05.log l11.log l12.log; --all examines every "
            "one\n"
            "varnaby: d3: 3 of 3 listed logs were not examined (every line of "
            "a listing of seven lines or fewer): l01.log l02.log l03.log; "
            "--all examines every one\n");
}

// --- A results file that is a FIFO -----------------------------------------

// A reader holds log.res, a FIFO, open: the run writes it as any other
// file, and the reader gets the whole summary. (The reader's end is opened
// without waiting, before the run, so that what the run writes cannot go
// before the reader is there.)
TEST_F(ListingRun, ResultsFifoIsWrittenForItsReader) {
  add_fillers_around(work_);
  write_file(work_ / "m1.log", normal_log("first", " 1.0 seconds"));
  ASSERT_EQ(mkfifo((work_ / "log.res").c_str(), 0644), 0);
  const int reader =
      open((work_ / "log.res").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  const StartedProgram program = start(root_ / "capture");
  const Outcome o = finish(program);
  std::string got;
  char bytes[4096];
  ssize_t n;
  while ((n = read(reader, bytes, sizeof bytes)) > 0) {
    got.append(bytes, static_cast<size_t>(n));
  }
  close(reader);
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_status, 0) << o.err;
  ExpectedRun want;
  want.listing_lines = 8;
  want.cpu_seconds = 1.0f;
  want.walk = summarised("first.pcr", " 1.0 seconds", kNormalLogFactor);
  EXPECT_EQ(first_difference(want.standard_output(), o.out), "");
  EXPECT_EQ(first_difference(want.log_res(), got), "");
  EXPECT_TRUE(report_lines(o.err).empty()) << o.err;
}

// --- Names planted as list_log ---------------------------------------------

struct PlantedCase {
  const char* name;
  void (*plant)(const fs::path& root, const fs::path& work);
  // The permission bits list_log gets: those of the regular file it
  // replaces; nullopt: those a redirection gives.
  std::optional<fs::perms> kept = std::nullopt;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

// Outside the working directory: the run must never write it.
const char kTargetText[] = "a file that list_log leads to\n";

const PlantedCase kPlantedCases[] = {
    {"link_to_another_file",
     [](const fs::path& root, const fs::path& work) {
       write_file(root / "target", kTargetText);
       fs::create_symlink("../target", work / "list_log");
     }},
    {"dangling_link",
     [](const fs::path&, const fs::path& work) {
       fs::create_symlink("../nowhere", work / "list_log");
     }},
    // Nobody writes the FIFO: a run that opened it would wait for ever.
    {"fifo",
     [](const fs::path&, const fs::path& work) {
       mkfifo((work / "list_log").c_str(), 0666);
     }},
    {"read_only_file",
     [](const fs::path&, const fs::path& work) {
       write_file(work / "list_log", "an old listing\n");
       fs::permissions(work / "list_log", fs::perms::owner_read);
     },
     fs::perms::owner_read},
};

class PlantedRun : public ListingRun,
                   public testing::WithParamInterface<PlantedCase> {};

// The listing is put in place over the planted name, never through it.
TEST_P(PlantedRun, ListingReplacesThePlantedName) {
  const PlantedCase& c = GetParam();
  add_fillers_around(work_);
  write_file(work_ / "m1.log", normal_log("first", " 1.0 seconds"));
  c.plant(root_, work_);
  const StartedProgram program = start(root_ / "capture");
  const Outcome o = finish(program);
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_status, 0) << "stderr:\n" << o.err;
  ExpectedRun want;
  want.listing_lines = 8;
  want.cpu_seconds = 1.0f;
  want.walk = summarised("first.pcr", " 1.0 seconds", kNormalLogFactor);
  expect_written(want, o.out);
  EXPECT_TRUE(report_lines(o.err).empty()) << o.err;
  const fs::file_status status = fs::symlink_status(work_ / "list_log");
  EXPECT_TRUE(fs::is_regular_file(status));
  EXPECT_EQ(lines_of(read_file(work_ / "list_log")).size(), 8u);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(work_ / "list_log").permissions() & fs::perms::all,
            c.kept.value_or(static_cast<fs::perms>(0666 & ~mask)));
  if (fs::exists(root_ / "target")) {
    EXPECT_EQ(read_file(root_ / "target"), kTargetText);
  }
  EXPECT_EQ(names_in(work_).size(), 10u) << "8 logs, list_log and log.res";
}

INSTANTIATE_TEST_SUITE_P(Listing, PlantedRun, testing::ValuesIn(kPlantedCases),
                         frame::CaseName());

// --- Listing lines that look like the end-of-file mark --------------------

// A name holding line feeds gives a listing line per part; a part that is
// 0x1A alone is an ordinary listing line, not the end of the listing.
TEST_F(ListingRun, EndOfFileMarkInANameIsAnOrdinaryLine) {
  add_fillers_around(work_);
  write_file(work_ / "m1.log", normal_log("first", " 1.0 seconds"));
  write_file(work_ / "n\n\x1A\nq.log", "");
  write_file(work_ / "o1.log", normal_log("second", " 2.0 seconds"));
  const StartedProgram program = start(root_ / "capture");
  const Outcome o = finish(program);
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_status, 0) << "stderr:\n" << o.err;
  ExpectedRun want;
  want.listing_lines = 12;
  want.failures = 3;
  want.cpu_seconds = 3.0f;
  want.walk = summarised("first.pcr", " 1.0 seconds", kNormalLogFactor) +
              not_found("n") + not_found("\x1A") + not_found("q.log") +
              summarised("second.pcr", " 2.0 seconds", kNormalLogFactor);
  expect_written(want, o.out);
}

// --- A log removed while the listing is made -------------------------------

// A log removed between the glob and ls is no write failure of the listing:
// ls says so on standard error, the listing holds the others and the run
// goes on as if the log had never been there.
TEST_F(ListingRun, LogRemovedBeforeLsGivesOnlyItsMessage) {
  add_fillers_around(work_);
  write_file(work_ / "m1.log", normal_log("first", " 1.0 seconds"));
  write_file(work_ / "m2.log", normal_log("gone", " 5.0 seconds"));
  write_file(work_ / "o1.log", normal_log("second", " 2.0 seconds"));
  fs::create_directories(root_ / "bin");
  // sort runs after the glob and before ls; the real one follows bin/ in
  // PATH.
  make_executable(root_ / "bin" / "sort",
                  "#!/bin/sh\nrm m2.log\nPATH=${PATH#*:} exec sort \"$@\"\n");
  const Outcome o = finish(start(root_ / "capture"));
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_status, 0) << "stderr:\n" << o.err;
  EXPECT_EQ(report_lines(o.err), std::vector<std::string>{}) << "stderr:\n"
                                                             << o.err;
  EXPECT_NE(o.err.find("ls: cannot access 'm2.log'"), std::string::npos)
      << o.err;
  ExpectedRun want;
  want.listing_lines = 9;
  want.cpu_seconds = 3.0f;
  want.walk = summarised("first.pcr", " 1.0 seconds", kNormalLogFactor) +
              summarised("second.pcr", " 2.0 seconds", kNormalLogFactor);
  expect_written(want, o.out);
}

// --- Two runs in one directory ---------------------------------------------

// The first run waits on a FIFO log while 100 logs are added and a second
// run starts: the second waits for the directory before it makes its
// listing. Neither file is there until the first has ended (both are put
// in place when a run completes); then list_log is the first run's 607
// lines. The first refills its table past line 500 from its own listing,
// and its log.res is whole when it ends; then the second lists 707 lines
// and writes its own whole log.res.
TEST_F(ListingRun, TwoRunsNeverMix) {
  add_fillers_around(work_);
  FifoLog fifo(work_ / "m0001.log");
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  WalkLines first_walk = no_cpu_time("first.pcr");
  for (int k = 2; k <= 600; ++k) {
    const std::string name = numbered("m%04d.log", k);
    write_file(work_ / name, "");
    first_walk += no_control_file(name);
  }
  WalkLines second_walk = first_walk;
  for (int k = 1; k <= 100; ++k) {
    second_walk += no_control_file(numbered("n%04d.log", k));
  }

  const StartedProgram first = start(root_ / "first");
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(wait_until([&] {
    return holds_open(first.pid, work_ / "m0001.log") &&
           holds_aside(first.pid, work_);
  })) << "the first run never came to the FIFO log";
  EXPECT_FALSE(fs::exists(work_ / "list_log"));
  EXPECT_FALSE(fs::exists(work_ / "log.res"));
  for (int k = 1; k <= 100; ++k) {
    write_file(work_ / numbered("n%04d.log", k), "");
  }
  const StartedProgram second = start(root_ / "second");
  ASSERT_GT(second.pid, 0);
  ASSERT_TRUE(wait_until([&] {
    return read_file(root_ / "second" / "stderr").find("in use") !=
           std::string::npos;
  })) << "the second run never waited for the directory";
  EXPECT_FALSE(fs::exists(work_ / "list_log"));
  // Held where it waits, so that the first run's log.res can be looked at.
  ASSERT_EQ(kill(second.pid, SIGSTOP), 0);

  ASSERT_TRUE(fifo.write_log(kPipedLog));
  fifo.let_go();
  const Outcome first_outcome = finish(first);
  ASSERT_FALSE(first_outcome.timed_out) << first_outcome.err;
  EXPECT_EQ(first_outcome.exit_status, 0) << first_outcome.err;
  ExpectedRun first_run;
  first_run.listing_lines = 607;
  first_run.failures = 599;
  first_run.walk = first_walk;
  expect_written(first_run, first_outcome.out, " (first run)");
  EXPECT_EQ(lines_of(read_file(work_ / "list_log")).size(), 607u);

  FifoLog again(work_ / "m0001.log");
  ASSERT_TRUE(again.ready());
  ASSERT_TRUE(again.write_log(kPipedLog));
  ASSERT_EQ(kill(second.pid, SIGCONT), 0);
  ASSERT_TRUE(wait_until([&] {
    return holds_open(second.pid, work_ / "m0001.log");
  })) << "the second run never came to the FIFO log";
  again.let_go();
  const Outcome second_outcome = finish(second);
  ASSERT_FALSE(second_outcome.timed_out) << second_outcome.err;
  EXPECT_EQ(second_outcome.exit_status, 0) << second_outcome.err;
  EXPECT_EQ(second_outcome.err,
            "varnaby: log.res is in use by another run; waiting for it to "
            "end\n" +
                unexamined_note(707, false, kFillerNames));
  EXPECT_EQ(lines_of(read_file(work_ / "list_log")).size(), 707u);
  ExpectedRun second_run;
  second_run.listing_lines = 707;
  second_run.failures = 699;
  second_run.walk = second_walk;
  expect_written(second_run, second_outcome.out, " (second run)");
  EXPECT_EQ(names_in(work_).size(), 7u + 700u + 2u)
      << "no file but the logs, list_log and log.res";
}

// --- A standard output that would block ------------------------------------

// Standard output is a non-blocking pipe of one page whose reader is slow:
// every write that would block waits until the reader has taken enough, and
// nothing is lost.
TEST_F(ListingRun, NonBlockingStandardOutputWaitsForItsReader) {
  add_fillers_around(work_);
  WalkLines walk;
  for (int k = 1; k <= 300; ++k) {
    const std::string name = numbered("m%04d.log", k);
    fs::create_symlink("gone", work_ / name);
    walk += not_found("gone");
  }
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
  fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);

  const pid_t pid = fork_program(VARNABY_PROGRAM, pipe_ends[1], -1, [] {});
  ASSERT_GT(pid, 0);
  close(pipe_ends[1]);
  std::string out;
  char chunk[256];
  for (;;) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const ssize_t n = read(pipe_ends[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::erase(started_, pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectedRun want;
  want.listing_lines = 307;
  want.failures = 300;
  want.walk = walk;
  expect_written(want, out);
}

}  // namespace
}  // namespace e2e
