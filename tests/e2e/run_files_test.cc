// End-to-end runs about when list_log and log.res change: only when a run
// completes. A run that ends earlier (a broken pipe, a numbered report, a
// signal, the file-size limit) leaves both byte for byte as they were, or
// absent, and no file of its own beside them; a completed run replaces
// them, keeping a link named log.res and the files' permission bits. And
// --stdout, which writes nothing in the directory.

#include <fcntl.h>
#include <gtest/gtest.h>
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

constexpr std::chrono::seconds kRunLimit{20};

const char kEarlierResults[] = "an earlier run's results\n";
const char kEarlierListing[] = "an earlier run's listing\n";

// `count` empty logs l00001.log ...: enough rows that a pipe's reader
// which stops after one line cannot have taken them all.
void add_many_logs(const fs::path& dir, int count) {
  for (int k = 1; k <= count; ++k) {
    write_file(dir / numbered("l%05d.log", k), "");
  }
}

std::string shell_word(std::string_view word) {
  std::string text = "'";
  for (const char c : word) {
    if (c == '\'') {
      text += "'\\''";
    } else {
      text += c;
    }
  }
  return text + "'";
}

// The program's command, emulator words first, as the shell is given it.
std::string program_words() {
  std::string words;
  for (const std::string& word : emulator_words())
    words += shell_word(word) + " ";
  return words + shell_word(VARNABY_PROGRAM);
}

// What a shell pipeline gives: the program's exit status (as the shell
// shows it, 128 + signal number when a signal ended it), its standard
// error, and the pipeline's output.
struct PipelineOutcome {
  int program_status = -1;
  std::string out;
  std::string err;
};

// Runs "`program` `arguments` | `reader`" through /bin/sh in `dir`, with
// `preload` preloaded into the program when it is not empty.
PipelineOutcome run_pipeline(const fs::path& dir, const fs::path& capture,
                             const std::string& arguments,
                             const std::string& reader,
                             const std::string& preload = {}) {
  const std::string status = (capture / "status").string();
  const std::string err = (capture / "stderr").string();
  const std::string out = (capture / "stdout").string();
  const std::string preloading =
      preload.empty() ? "" : "LD_PRELOAD=" + shell_word(preload) + " ";
  const std::string script = "{ " + preloading + program_words() + " " +
                             arguments + " 2>" + shell_word(err) +
                             "; echo $? >" + shell_word(status) + "; } | " +
                             reader + " >" + shell_word(out);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::string path = std::string("PATH=") + std::getenv("PATH");
    char lc_all[] = "LC_ALL=C";
    char* env[] = {lc_all, path.data(), nullptr};
    execle("/bin/sh", "sh", "-c", script.c_str(), nullptr, env);
    _exit(127);
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  PipelineOutcome outcome;
  const std::string status_text = read_file(status);
  if (!status_text.empty()) outcome.program_status = std::stoi(status_text);
  outcome.out = read_file(out);
  outcome.err = read_file(err);
  return outcome;
}

class RunFiles : public ScratchTest {
 protected:
  RunFiles() : ScratchTest("varnaby-run-files") {}

  void TearDown() override {
    if (program_.pid > 0) {
      kill(program_.pid, SIGKILL);
      waitpid(program_.pid, nullptr, 0);
    }
    ScratchTest::TearDown();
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

  // Asleep with `fifo` open: the walk has begun and waits in its read.
  bool wait_until_reading(const fs::path& fifo) {
    return wait_until(program_.pid, kRunLimit, [&] {
      return process_state(program_.pid) == 'S' &&
             holds_open(program_.pid, fifo);
    });
  }

  StartedProgram program_;
  // Preloaded into the program: empty, or the library that refuses
  // unnamed files.
  std::string preload_;
};

// --- Runs that end early ----------------------------------------------------

// Sets up `dir` for a way of ending, runs the program there (or in the
// root, for several directories) and checks how it ended.
struct EarlyEnd {
  const char* name;
  void (*run)(RunFiles& test, const fs::path& root, const fs::path& work);
};

void PrintTo(const EarlyEnd& c, std::ostream* os) { *os << c.name; }

// The tests' hook into the fixture's protected parts.
class EarlyEndRun
    : public RunFiles,
      public testing::WithParamInterface<std::tuple<
          EarlyEnd, bool /* earlier files */, bool /* named aside */>> {
 public:
  const std::string& preload() const { return preload_; }
  void start_run(const RunOptions& options) { start(options); }
  Outcome finish_run() { return finish(); }
  bool reading(const fs::path& fifo) { return wait_until_reading(fifo); }
  pid_t pid() const { return program_.pid; }
};

// "varnaby --csv | head -1": the rows outrun the pipe, head ends after the
// header and the next write ends the run by SIGPIPE's default action.
void rows_into_head(RunFiles& test, const fs::path& root,
                    const fs::path& work) {
  add_many_logs(work, 5000);
  const PipelineOutcome o =
      run_pipeline(work, root, "--csv", "head -1",
                   static_cast<EarlyEndRun&>(test).preload());
  EXPECT_EQ(o.program_status, 128 + SIGPIPE) << o.err;
  EXPECT_TRUE(o.out.starts_with("directory,entry,log,")) << o.out;
}

// A CPU field of asterisks without --keep-going: report 59 after the
// first log's line.
void cpu_field_of_asterisks(RunFiles& test, const fs::path& root,
                            const fs::path& work) {
  add_fillers_around(work);
  write_file(work / "m1.log", normal_log("first", " 1.0 seconds"));
  write_file(work / "m2.log", normal_log("second", " *****"));
  const Outcome o = run_program(
      work, root, {.preload = static_cast<EarlyEndRun&>(test).preload()});
  EXPECT_EQ(o.exit_status, 59) << o.err;
  EXPECT_EQ(report_lines(o.err),
            (std::vector<std::string>{
                "m2.log: the CPU time is not a number; --keep-going counts "
                "it as none and goes on",
                "severe (59): list-directed I/O syntax error, unit -5, file "
                "Internal List-Directed Read"}));
}

// log.res may grow to 2048 bytes, which twelve summary lines pass: the
// write fails (SIGXFSZ is ignored) and report 38 ends the run.
void file_size_limit(RunFiles& test, const fs::path& root,
                     const fs::path& work) {
  add_fillers_around(work);
  for (int k = 1; k <= 12; ++k) {
    const std::string stem = numbered("r%02d", k);
    write_file(work / ("m" + stem + ".log"),
               normal_log(stem, "      1.0 seconds"));
  }
  const Outcome o =
      run_program(work, root,
                  {.file_size_limit = 2048,
                   .preload = static_cast<EarlyEndRun&>(test).preload()});
  EXPECT_EQ(o.exit_status, 38) << o.err;
  EXPECT_EQ(
      report_lines(o.err),
      (std::vector<std::string>{
          "File too large", "severe (38): error during write, unit 1, file " +
                                fs::canonical(work).string() + "/log.res"}));
}

// A signal sent while the walk waits on its first log, a FIFO; after a
// hundred examined logs' lines.
template <int kSignal>
void signal_in_the_walk(RunFiles& test, const fs::path&, const fs::path& work) {
  auto& run = static_cast<EarlyEndRun&>(test);
  add_fillers_around(work);
  add_many_logs(work, 100);
  FifoLog fifo(work / "m0.log");  // after the l*.log: the 101st examined
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  run.start_run({.preload = run.preload()});
  ASSERT_TRUE(run.reading(fifo.path()))
      << "the program never blocked in its read of m0.log";
  // Where the file system refuses unnamed files, both are named meanwhile.
  int named = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    named += name.starts_with("log.res.") || name.starts_with("list_log.");
  }
  EXPECT_EQ(named, run.preload().empty() ? 0 : 2);
  ASSERT_EQ(kill(run.pid(), kSignal), 0);
  const Outcome o = run.finish_run();
  ASSERT_FALSE(o.timed_out);
  for (const SignalEnding& ending : sent_signal_endings()) {
    if (ending.signo != kSignal) continue;
    EXPECT_EQ(o.exit_status, ending.exit_status) << o.err;
    EXPECT_EQ(report_lines(o.err), ending.reports) << o.err;
  }
}

const EarlyEnd kEarlyEnds[] = {
    {"rows_into_head", rows_into_head},
    {"cpu_field_of_asterisks", cpu_field_of_asterisks},
    {"file_size_limit", file_size_limit},
    {"interrupt", signal_in_the_walk<SIGINT>},
    {"termination", signal_in_the_walk<SIGTERM>},
    {"hangup", signal_in_the_walk<SIGHUP>},
};

std::string early_end_name(
    const testing::TestParamInfo<std::tuple<EarlyEnd, bool, bool>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) ? "_with_earlier_files" : "_first_run") +
         (std::get<2>(info.param) ? "_named_aside" : "");
}

TEST_P(EarlyEndRun, LeavesBothFilesAsTheyWere) {
  const auto& [ending, earlier, named] = GetParam();
  if (named) {
    if (program_is_emulated()) {
      GTEST_SKIP() << "the emulator takes no preloaded library for its program";
    }
    preload_ = VARNABY_NO_UNNAMED_FILES;
  }
  if (earlier) {
    write_earlier_files(kEarlierResults, kEarlierListing);
    fs::permissions(work_ / "log.res", fs::perms::owner_read |
                                           fs::perms::owner_write |
                                           fs::perms::group_read);
  }
  ending.run(*this, root_, work_);
  expect_earlier_files();
  if (earlier) {
    EXPECT_EQ(
        fs::status(work_ / "log.res").permissions(),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
}

INSTANTIATE_TEST_SUITE_P(RunFiles, EarlyEndRun,
                         testing::Combine(testing::ValuesIn(kEarlyEnds),
                                          testing::Bool(), testing::Bool()),
                         early_end_name);

// "varnaby d1 d2 | head -1": the first directory's run ends by SIGPIPE, so
// does the program at the next heading: neither directory's files change.
TEST_F(RunFiles, BrokenPipeWithSeveralDirectoriesChangesNeither) {
  for (const char* name : {"d1", "d2"}) {
    fs::create_directory(work_ / name);
    add_many_logs(work_ / name, 3000);
  }
  write_file(work_ / "d1" / "log.res", kEarlierResults);
  write_file(work_ / "d1" / "list_log", kEarlierListing);
  const PipelineOutcome o = run_pipeline(work_, root_, "d1 d2", "head -1");
  EXPECT_EQ(o.program_status, 128 + SIGPIPE) << o.err;
  EXPECT_EQ(o.out, "==> d1 <==\n");
  earlier_log_res_ = kEarlierResults;
  earlier_list_log_ = kEarlierListing;
  expect_earlier_files(" (d1)", work_ / "d1");
  earlier_log_res_.reset();
  earlier_list_log_.reset();
  expect_earlier_files(" (d2)", work_ / "d2");
}

// --- Runs that complete -----------------------------------------------------

ExpectedRun one_log_run() {
  ExpectedRun want;
  want.listing_lines = 8;
  want.cpu_seconds = 1.0f;
  want.walk = summarised("first.pcr", " 1.0 seconds", kNormalLogFactor);
  want.left_out = kFillerNames;
  return want;
}

void add_one_log(const fs::path& dir) {
  add_fillers_around(dir);
  write_file(dir / "m1.log", normal_log("first", " 1.0 seconds"));
}

// The new files keep the permission bits of those they replace; new ones
// get what a redirection gives. Nothing is left beside them.
TEST_F(RunFiles, CompletedRunKeepsPermissionBits) {
  add_one_log(work_);
  write_earlier_files(kEarlierResults, kEarlierListing);
  fs::permissions(work_ / "log.res", fs::perms::owner_read |
                                         fs::perms::owner_write |
                                         fs::perms::others_read);
  fs::permissions(work_ / "list_log",
                  fs::perms::owner_read | fs::perms::group_read);
  const Outcome o = run_program(work_, root_, {});
  EXPECT_EQ(o.exit_status, 0) << o.err;
  expect_written(one_log_run(), o.out);
  EXPECT_EQ(
      fs::status(work_ / "log.res").permissions(),
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(fs::status(work_ / "list_log").permissions(),
            fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(lines_of(read_file(work_ / "list_log")).size(), 8u);

  fs::remove(work_ / "log.res");
  fs::remove(work_ / "list_log");
  const Outcome again = run_program(work_, root_, {});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  const mode_t mask = umask(0);
  umask(mask);
  for (const char* name : {"log.res", "list_log"}) {
    EXPECT_EQ(fs::status(work_ / name).permissions() & fs::perms::all,
              static_cast<fs::perms>(0666 & ~mask))
        << name;
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(work_)) {
    ++files;
  }
  EXPECT_EQ(files, 10u) << "8 logs, list_log and log.res";
}

// Where the file system refuses unnamed files, the named ones are put in
// place just the same, with the replaced files' bits, and none is left.
TEST_F(RunFiles, NamedAsideFilesArePutInPlace) {
  if (program_is_emulated()) {
    GTEST_SKIP() << "the emulator takes no preloaded library for its program";
  }
  add_one_log(work_);
  write_earlier_files(kEarlierResults, kEarlierListing);
  fs::permissions(work_ / "log.res",
                  fs::perms::owner_read | fs::perms::owner_write);
  const Outcome o =
      run_program(work_, root_, {.preload = VARNABY_NO_UNNAMED_FILES});
  EXPECT_EQ(o.exit_status, 0) << o.err;
  expect_written(one_log_run(), o.out);
  EXPECT_EQ(fs::status(work_ / "log.res").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(lines_of(read_file(work_ / "list_log")).size(), 8u);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(work_), fs::directory_iterator()),
      10)
      << "8 logs, list_log and log.res";
}

// A log.res that is a symbolic link: the file it names is replaced, with
// its bits, and the link stays; a dangling link gets its file, and so does
// the end of a chain of links.
TEST_F(RunFiles, LinkNamedLogResStaysALink) {
  add_one_log(work_);
  fs::create_directory(root_ / "kept");
  write_file(root_ / "kept" / "results", kEarlierResults);
  fs::permissions(root_ / "kept" / "results",
                  fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("../kept/results", work_ / "log.res");
  const Outcome o = run_program(work_, root_, {});
  EXPECT_EQ(o.exit_status, 0) << o.err;
  expect_written(one_log_run(), o.out);
  EXPECT_TRUE(fs::is_symlink(work_ / "log.res"));
  EXPECT_EQ(fs::read_symlink(work_ / "log.res"), "../kept/results");
  EXPECT_EQ(fs::status(root_ / "kept" / "results").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "kept"),
                          fs::directory_iterator()),
            1);

  fs::remove(root_ / "kept" / "results");
  const Outcome dangling = run_program(work_, root_, {});
  EXPECT_EQ(dangling.exit_status, 0) << dangling.err;
  EXPECT_TRUE(fs::is_symlink(work_ / "log.res"));
  EXPECT_EQ(read_file(root_ / "kept" / "results"), one_log_run().log_res());

  // Two links, each relative to its own directory: the last file is
  // replaced, both links stay.
  fs::remove(work_ / "log.res");
  fs::create_directory(work_ / "sub");
  fs::create_symlink("sub/next", work_ / "log.res");
  fs::create_symlink("../../kept/chained", work_ / "sub" / "next");
  const Outcome chained = run_program(work_, root_, {});
  EXPECT_EQ(chained.exit_status, 0) << chained.err;
  EXPECT_TRUE(fs::is_symlink(work_ / "log.res"));
  EXPECT_TRUE(fs::is_symlink(work_ / "sub" / "next"));
  EXPECT_EQ(read_file(root_ / "kept" / "chained"), one_log_run().log_res());
}

// A log.res that may be written in a directory that may not (here through
// a link): written in place, as before, and the run completes.
TEST_F(RunFiles, WritableLogResInAClosedDirectoryIsWrittenInPlace) {
  if (!can_run_as_nobody()) {
    GTEST_SKIP() << "needs root and setpriv to run as uid 65534";
  }
  add_one_log(work_);
  const fs::path closed = root_ / "closed";
  fs::create_directory(closed);
  write_file(closed / "results", kEarlierResults);
  fs::permissions(closed / "results", fs::perms::all);
  fs::permissions(closed, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  fs::create_symlink("../closed/results", work_ / "log.res");
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read |
                             fs::perms::others_exec);
  fs::permissions(work_, fs::perms::all);
  const Outcome o = run_program(work_, root_, {.run_as = RunAs::nobody});
  EXPECT_EQ(o.exit_status, 0) << o.err;
  expect_written(one_log_run(), o.out);
  EXPECT_TRUE(fs::is_symlink(work_ / "log.res"));
}

// A shared directory (sticky, as /tmp is) where log.res is another
// user's file that this user may write: it cannot be renamed over, so it
// is written in place, keeping its owner, and the run completes.
TEST_F(RunFiles, OthersLogResInASharedDirectoryIsWrittenInPlace) {
  if (!can_run_as_nobody()) {
    GTEST_SKIP() << "needs root and setpriv to run as uid 65534";
  }
  add_one_log(work_);
  write_file(work_ / "log.res", kEarlierResults);
  fs::permissions(work_ / "log.res", fs::perms::all & ~fs::perms::owner_exec &
                                         ~fs::perms::group_exec &
                                         ~fs::perms::others_exec);
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read |
                             fs::perms::others_exec);
  fs::permissions(work_, fs::perms::all | fs::perms::sticky_bit);
  const Outcome o = run_program(work_, root_, {.run_as = RunAs::nobody});
  EXPECT_EQ(o.exit_status, 0) << o.err;
  expect_written(one_log_run(), o.out);
  struct stat st;
  ASSERT_EQ(stat((work_ / "log.res").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
}

// --- Notes that name the directory ---------------------------------------

// A second run given the directory by name waits for the first and says
// which directory it waits for; the first, given none, says none.
TEST_F(RunFiles, WaitingLineNamesTheDirectory) {
  add_fillers_around(work_);
  FifoLog fifo(work_ / "m1.log");
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  start();
  ASSERT_TRUE(wait_until_reading(fifo.path()));
  fs::create_directories(root_ / "second");
  const StartedProgram second =
      start_program(root_, root_ / "second", {.arguments = {"run"}});
  ASSERT_GT(second.pid, 0);
  const std::string waiting =
      "varnaby: run: log.res is in use by another run; waiting for it to "
      "end\n";
  EXPECT_TRUE(wait_until(second.pid, kRunLimit, [&] {
    return read_file(root_ / "second" / "stderr") == waiting;
  })) << read_file(root_ / "second" / "stderr");
  ASSERT_TRUE(fifo.write_log(kPipedLog));
  fifo.let_go();
  const Outcome first = finish();
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.err, unexamined_note(8, false, kFillerNames));
  // The second run's FIFO log: held again so it ends too.
  FifoLog again(work_ / "m1.log");
  ASSERT_TRUE(again.ready());
  ASSERT_TRUE(again.write_log(kPipedLog));
  EXPECT_TRUE(wait_until(second.pid, kRunLimit, [&] {
    return holds_open(second.pid, work_ / "m1.log");
  }));
  again.let_go();
  const Outcome after = wait_for_program(second, kRunLimit);
  EXPECT_EQ(after.exit_status, 0) << after.err;
  EXPECT_EQ(after.err,
            waiting + unexamined_note(8, false, kFillerNames, "run"));
}

// --- A run that writes no file ---------------------------------------------

// The same logs as `dir` holds them: normal runs, a bad end, a missing
// log; with `warns`, enough failures for the warning.
void add_mixed_logs(const fs::path& dir, bool warns) {
  add_fillers_around(dir);
  write_file(dir / "m1.log", normal_log("first", " 1.0 seconds"));
  write_file(dir / "m2.log", "Control file *.pcr: second\n => Cycle: 1\n");
  fs::create_symlink("gone.log", dir / "m3.log");
  write_file(dir / "m4.log", normal_log("fourth", " 2.5 seconds"));
  if (!warns) {
    for (int k = 5; k <= 12; ++k) {
      write_file(dir / numbered("m%d.log", k),
                 normal_log(numbered("n%d", k), " 0.5 seconds"));
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_symlink()) {
      fs::permissions(entry.path(),
                      fs::perms::owner_read | fs::perms::owner_write |
                          fs::perms::group_read | fs::perms::others_read);
    }
  }
}

const char* const kWarning =
    "   \n"
    "   WARNING: If your system is not Windows NT/2000/XP the log.res file "
    "is not correct\n"
    "   LOOK INTO individual *.log files!\n";

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

struct StdoutCase {
  const char* name;
  bool warns;
};

void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.name; }

class StdoutRun : public RunFiles,
                  public testing::WithParamInterface<StdoutCase> {};

// As uid 65534 in a directory it may only read: standard output is the
// log.res that a normal run there writes, then the warning when there is
// one; nothing is written in the directory; the not-examined line stays
// on standard error.
TEST_P(StdoutRun, StandardOutputIsWhatLogResWouldHold) {
  const StdoutCase& c = GetParam();
  if (!can_run_as_nobody()) {
    GTEST_SKIP() << "needs root and setpriv to run as uid 65534";
  }
  add_mixed_logs(work_, c.warns);
  const std::set<std::string> before = names_in(work_);
  const fs::perms kReadOnly = fs::perms::owner_read | fs::perms::owner_exec |
                              fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read |
                             fs::perms::others_exec);
  fs::permissions(work_, kReadOnly);
  const Outcome no_file = run_program(
      work_, root_, {.run_as = RunAs::nobody, .arguments = {"--stdout"}});
  EXPECT_EQ(no_file.exit_status, 0) << no_file.err;
  EXPECT_EQ(names_in(work_), before);
  EXPECT_EQ(report_lines(no_file.err), std::vector<std::string>{})
      << no_file.err;

  fs::permissions(work_, fs::perms::owner_all | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  const Outcome normal = run_program(work_, root_, {});
  ASSERT_EQ(normal.exit_status, 0) << normal.err;
  const std::string res = read_file(work_ / "log.res");
  EXPECT_EQ(first_difference(res + (c.warns ? kWarning : ""), no_file.out), "");
  EXPECT_EQ(normal.out.find(kWarning) != std::string::npos, c.warns);
  EXPECT_EQ(no_file.err, normal.err);
  EXPECT_EQ(unexamined_notes(no_file.err),
            unexamined_note(static_cast<int>(
                                lines_of(read_file(work_ / "list_log")).size()),
                            false, kFillerNames));
}

const StdoutCase kStdoutCases[] = {{"summary", false},
                                   {"summary_and_warning", true}};

INSTANTIATE_TEST_SUITE_P(RunFiles, StdoutRun, testing::ValuesIn(kStdoutCases),
                         frame::CaseName());

// Several directories: each one's log.res after its heading, as the
// screen lines would stand; rows go to standard output as without the
// option, and nothing is written anywhere.
TEST_F(RunFiles, StdoutWithSeveralDirectoriesAndRows) {
  for (const char* name : {"d1", "d2"}) {
    fs::create_directory(work_ / name);
    add_mixed_logs(work_ / name, name[1] == '2');
  }
  const Outcome no_file =
      run_program(work_, root_, {.arguments = {"--stdout", "d1", "d2"}});
  EXPECT_EQ(no_file.exit_status, 0) << no_file.err;
  const Outcome rows_no_file = run_program(
      work_, root_, {.arguments = {"--stdout", "--csv", "d1", "d2"}});
  EXPECT_EQ(rows_no_file.exit_status, 0) << rows_no_file.err;
  for (const char* name : {"d1", "d2"}) {
    EXPECT_FALSE(fs::exists(work_ / name / "log.res"));
    EXPECT_FALSE(fs::exists(work_ / name / "list_log"));
  }
  const Outcome rows =
      run_program(work_, root_, {.arguments = {"--csv", "d1", "d2"}});
  EXPECT_EQ(rows.exit_status, 0) << rows.err;
  const Outcome normal = run_program(work_, root_, {.arguments = {"d1", "d2"}});
  EXPECT_EQ(normal.exit_status, 0) << normal.err;
  EXPECT_EQ(
      first_difference("==> d1 <==\n" + read_file(work_ / "d1" / "log.res") +
                           "\n==> d2 <==\n" +
                           read_file(work_ / "d2" / "log.res") + kWarning,
                       no_file.out),
      "");
  EXPECT_EQ(first_difference(rows.out, rows_no_file.out), "");
  EXPECT_EQ(no_file.err, normal.err);
}

}  // namespace
}  // namespace e2e
