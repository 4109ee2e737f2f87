// End-to-end runs with a command line: --help and --version, which touch
// no file wherever they stand; a directory argument, which makes the run
// happen there as if the program had been started in it; and mistakes,
// which run nothing and touch no file.
//
// Every test works in a scratch root holding two directories: logs/, with
// a small set of logs, and caller/, the caller's own directory, which holds
// a log, a log.res and a list_log of its own. A directory that the run must
// not touch is compared entry by entry, byte for byte, before and after.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "case_inputs.h"
#include "frame/testing/case_name.h"
#include "program_run.h"
#include "report_shape.h"
#include "scratch_test.h"
#include "summary_lines.h"

namespace e2e {
namespace {

// Every entry below a directory: its kind and its bytes (a link: its
// target), by path relative to the directory.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& dir) {
  Snapshot entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      entries[name] = "file " + read_file(entry.path());
    } else {
      entries[name] = "other";
    }
  }
  return entries;
}

// logs/ lists as a1..a5.log, m1.log (empty: no control file), m2.log (a
// link to the missing gone.log), z1.log, z2.log: both examined entries fail.
void make_logs(const fs::path& dir) {
  add_leading_fillers(dir);
  write_file(dir / "m1.log", "");
  make_dangling_link(dir);
  add_trailing_fillers(dir);
}

ExpectedRun expected_logs_run() {
  ExpectedRun run;
  run.listing_lines = 9;
  run.failures = 2;
  run.walk = no_control_file("m1.log") + not_found("gone.log");
  run.left_out = kFillerNames;
  return run;
}

// The not-examined line of logs/ run as `directory` names it.
std::string logs_note(std::string_view directory) {
  return unexamined_note(9, false, kFillerNames, directory);
}

// caller/ would give a run of its own: a log, and earlier results.
void make_caller_files(const fs::path& dir) {
  write_file(dir / "own.log", "");
  write_file(dir / "log.res", "the caller's earlier results\n");
  write_file(dir / "list_log", "the caller's earlier listing\n");
}

class CommandLineRun : public ScratchTest {
 protected:
  CommandLineRun() : ScratchTest("varnaby-command-line") {}

  void SetUp() override {
    ScratchTest::SetUp();
    if (HasFatalFailure()) return;
    logs_ = root_ / "logs";
    caller_ = root_ / "caller";
    fs::create_directory(logs_);
    fs::create_directory(caller_);
    make_logs(logs_);
    make_caller_files(caller_);
  }
  Outcome run_in(const fs::path& work_dir, std::vector<std::string> arguments,
                 RunAs run_as = RunAs::invoking_user) {
    return run_program(work_dir, root_,
                       {.run_as = run_as, .arguments = std::move(arguments)});
  }

  // The summary of logs/, as a run started in logs/ writes it.
  // `directory`: as the command line named it.
  void expect_logs_summarised(const Outcome& outcome,
                              std::string_view directory) {
    const ExpectedRun expected = expected_logs_run();
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.err, logs_note(directory));
    EXPECT_EQ(first_difference(expected.standard_output(), outcome.out), "");
    EXPECT_EQ(
        first_difference(expected.log_res(), read_file(logs_ / "log.res")), "");
    EXPECT_TRUE(fs::is_regular_file(logs_ / "list_log"));
  }

  fs::path logs_, caller_;
};

// --- Options that show something and touch nothing -----------------------

const std::string kUsage =
    "Usage: varnaby [OPTION]... [DIRECTORY]...\n"
    "Summarise the Zentrova refinement logs (*.log) of each DIRECTORY, or of\n"
    "the current directory, one line per run.\n"
    "\n"
    "Files written in each directory:\n"
    "  list_log  the listing of the logs\n"
    "  log.res   a line per examined log found, the CPU totals\n"
    "Both are replaced only when the run completes.\n"
    "The problems, missing logs and totals also go to standard output.\n"
    "\n"
    "  --csv          write one CSV row per listing line to standard output,\n"
    "                 after a header row, in place of the screen lines\n"
    "  --json         the same rows as JSON Lines (one object per line)\n"
    "                 (given both, the last of --csv and --json wins)\n"
    "  --all          examine every listing line, not only the sixth to the\n"
    "                 last but two\n"
    "  --keep-going   count a CPU time that is not a number as none, with a\n"
    "                 warning on standard error, instead of ending the run\n"
    "  --compare PREVIOUS\n"
    "                 with --csv, --json or --html: end each row with a\n"
    "                 column 'change', new, changed or same against the row\n"
    "                 of the same directory and log in PREVIOUS (the rows of\n"
    "                 an earlier run, CSV or JSON Lines), or unexamined when\n"
    "                 a run left the log unexamined (use --all in both), and\n"
    "                 with what that row said; series_a/ and ./series_a are\n"
    "                 the directory series_a. After a directory's rows come\n"
    "                 those of PREVIOUS whose log is gone, 'gone'\n"
    "  --stdout       write nothing in the directory: standard output holds\n"
    "                 what log.res would hold, then the warning (with --csv\n"
    "                 or --json: the rows only)\n"
    "  --html FILE    also write a page of the run to FILE (HTML with plots\n"
    "                 of the factor and CPU seconds, the problems and the\n"
    "                 rows; FILE is taken from the directory the program\n"
    "                 starts in), replaced only when every run completes\n"
    "  --jobs N       scan the logs on N threads (default: one for each\n"
    "                 processor the program may run on); the output is the\n"
    "                 same for every N\n"
    "  --             end of options: every argument after it is a directory\n"
    "  -h, --help     show this text and do nothing else\n"
    "  -V, --version  show the version and do nothing else\n"
    "\n"
    "Row columns: directory,entry,log,examined,outcome,control_file,\n"
    "stochastic,cpu_seconds,factor,factor_value,factor_number,modified,size\n"
    "and with --compare change,previous_outcome,previous_cpu_seconds,\n"
    "previous_factor_number; modified is UTC, YYYY-MM-DDTHH:MM:SSZ.\n"
    "\n"
    "With several directories each runs as if started there; the screen\n"
    "lines of each follow a line '==> DIRECTORY <=='. The exit status is 0\n"
    "when every run ended with 0, else that of the first one that did not.\n"
    "An unknown option, a name that is not a directory, a PREVIOUS that\n"
    "is no rows file or a FILE whose folder is missing or may not be\n"
    "written runs nothing: it is named on standard error with the usage\n"
    "line, and the status is 2.\n"
    "A run holds its directory until it ends (a second run there waits),\n"
    "leaves list_log and log.res as they were unless it completes, and\n"
    "counts and names on standard error the listed logs it left\n"
    "unexamined. A signal sent to the program alone also ends the\n"
    "directory being run.\n"
    "Manual: man varnaby\n";

const std::string kVersion = "varnaby " VARNABY_VERSION "\n";

struct ShowCase {
  const char* name;
  std::vector<const char*> arguments;  // "@ROOT@" stands for the scratch root
  const std::string* out;
};

void PrintTo(const ShowCase& c, std::ostream* os) {
  for (const char* argument : c.arguments) *os << argument << " ";
}

std::string with_root(std::string_view argument, const fs::path& root) {
  const std::string_view mark = "@ROOT@";
  std::string text(argument);
  if (text.starts_with(mark)) text.replace(0, mark.size(), root.string());
  return text;
}

class ShowRun : public CommandLineRun,
                public testing::WithParamInterface<ShowCase> {};

// Help and the version win wherever they stand, over directories and over
// mistakes alike, and nothing is written anywhere.
TEST_P(ShowRun, WritesItsTextAndTouchesNoFile) {
  const ShowCase& c = GetParam();
  std::vector<std::string> arguments;
  for (const char* argument : c.arguments) {
    arguments.push_back(with_root(argument, root_));
  }
  const Snapshot caller_before = snapshot(caller_);
  const Snapshot logs_before = snapshot(logs_);
  const Outcome outcome = run_in(caller_, arguments);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(first_difference(*c.out, outcome.out), "");
  EXPECT_EQ(snapshot(caller_), caller_before);
  EXPECT_EQ(snapshot(logs_), logs_before);
}

const ShowCase kShowCases[] = {
    {"short_help", {"-h"}, &kUsage},
    {"long_help", {"--help"}, &kUsage},
    {"short_version", {"-V"}, &kVersion},
    {"long_version", {"--version"}, &kVersion},
    {"help_after_an_option", {"--help", "--csv"}, &kUsage},
    {"help_after_a_directory", {"../logs", "--help"}, &kUsage},
    {"version_before_a_directory", {"-V", "@ROOT@/logs"}, &kVersion},
    {"help_after_mistakes", {"--verbose", "no_such_dir", "-h"}, &kUsage},
    {"first_of_help_and_version", {"-V", "-h"}, &kVersion},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, ShowRun, testing::ValuesIn(kShowCases),
                         frame::CaseName());

// An option stays an option even in a directory that has its name.
TEST_F(CommandLineRun, HelpIsShownBesideADirectoryNamedLikeIt) {
  fs::create_directory(caller_ / "-h");
  const Snapshot caller_before = snapshot(caller_);
  const Outcome outcome = run_in(caller_, {"-h"});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(first_difference(kUsage, outcome.out), "");
  EXPECT_EQ(snapshot(caller_), caller_before);
}

// --- A directory to run in -----------------------------------------------

struct DirectoryCase {
  const char* name;
  const char* argument;  // "@ROOT@" stands for the scratch root
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.argument; }

class DirectoryRun : public CommandLineRun,
                     public testing::WithParamInterface<DirectoryCase> {};

TEST_P(DirectoryRun, SummarisesThatDirectoryAndLeavesTheCallersAlone) {
  fs::create_directory_symlink("../logs", caller_ / "linked_logs");
  const Snapshot caller_before = snapshot(caller_);
  const Outcome outcome =
      run_in(caller_, {with_root(GetParam().argument, root_)});
  expect_logs_summarised(outcome, with_root(GetParam().argument, root_));
  EXPECT_EQ(snapshot(caller_), caller_before);
}

const DirectoryCase kDirectoryCases[] = {
    {"absolute", "@ROOT@/logs"},
    {"relative", "../logs"},
    {"trailing_slash", "../logs/"},
    {"link_to_directory", "linked_logs"},
    {"dot_segments", "@ROOT@/caller/../logs/."},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, DirectoryRun,
                         testing::ValuesIn(kDirectoryCases), frame::CaseName());

// The file names in a report are those of the directory run in.
TEST_F(CommandLineRun, ReportNamesTheFilesOfTheDirectoryRunIn) {
  make_results_directory(logs_);
  const Snapshot caller_before = snapshot(caller_);
  const Outcome outcome = run_in(caller_, {"../logs"});
  EXPECT_EQ(outcome.exit_status, 30);
  const std::string report =
      "varnaby: Is a directory\n"
      "varnaby: severe (30): open failure, unit 1, file " +
      fs::canonical(logs_).string() + "/log.res\n";
  EXPECT_TRUE(outcome.err.starts_with(report)) << outcome.err;
  EXPECT_EQ(traceback_problem(outcome.err), "");
  EXPECT_EQ(snapshot(caller_), caller_before);
}

// A directory that exists but cannot be entered ends the run before
// anything is written: running in the caller's directory instead would
// replace results that the user did not ask about. So does a name below a
// directory that may not be searched, which may well be a directory too.
TEST_F(CommandLineRun, DirectoryThatCannotBeEnteredEndsWithAReport) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "needs root and setpriv";
  const fs::path locked = root_ / "locked";
  fs::create_directory(locked);
  make_logs(locked);
  fs::create_directory(locked / "inner");
  fs::permissions(locked, fs::perms::owner_all);
  fs::permissions(root_, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(caller_, fs::perms::all);
  for (const auto& entry : fs::directory_iterator(caller_)) {
    fs::permissions(entry.path(), fs::perms::all);
  }
  const Snapshot caller_before = snapshot(caller_);
  const Snapshot locked_before = snapshot(locked);
  for (const std::string argument : {"../locked", "../locked/inner"}) {
    SCOPED_TRACE(argument);
    const Outcome outcome = run_in(caller_, {argument}, RunAs::nobody);
    EXPECT_EQ(outcome.exit_status, 9);
    EXPECT_EQ(outcome.out, "");
    const std::string report =
        "varnaby: Permission denied\n"
        "varnaby: severe (9): permission to access file denied, unit 0, "
        "file " +
        argument + "\n";
    EXPECT_TRUE(outcome.err.starts_with(report)) << outcome.err;
    EXPECT_EQ(traceback_problem(outcome.err), "");
    EXPECT_EQ(snapshot(caller_), caller_before);
    EXPECT_EQ(snapshot(locked), locked_before);
  }
}

// --- Several directories ---------------------------------------------------

// The standard output of logs/ up to and including its count line: what a
// run ended by a report while opening log.res leaves.
std::string logs_output_to_count() {
  const std::string full = expected_logs_run().standard_output();
  return full.substr(0, full.find('\n', full.find("List_log contains")) + 1);
}

class SeveralDirectories : public CommandLineRun {
 protected:
  void SetUp() override {
    CommandLineRun::SetUp();
    if (HasFatalFailure()) return;
    second_ = root_ / "second";
    broken_ = root_ / "broken";
    fs::create_directory(second_);
    fs::create_directory(broken_);
    make_logs(second_);
    make_logs(broken_);
    make_results_directory(broken_);  // report 30 when log.res is opened
  }
  fs::path second_, broken_;
};

// Each directory runs as if started there, after a heading, with an empty
// line between them; a report ends only its own directory's run, and the
// status is that of the first run that did not end with 0.
TEST_F(SeveralDirectories, RunInTurnEachUnderItsHeading) {
  const Snapshot caller_before = snapshot(caller_);
  const Outcome outcome =
      run_in(caller_, {"../logs", "../broken", "--", "../second"});
  const std::string run = expected_logs_run().standard_output();
  EXPECT_EQ(first_difference(
                "==> ../logs <==\n" + run + "\n==> ../broken <==\n" +
                    logs_output_to_count() + "\n==> ../second <==\n" + run,
                outcome.out),
            "");
  EXPECT_EQ(outcome.exit_status, 30);
  const std::string report =
      "varnaby: Is a directory\n"
      "varnaby: severe (30): open failure, unit 1, file " +
      fs::canonical(broken_).string() + "/log.res\n";
  // A run that completes counts what it left unexamined, after its run.
  EXPECT_TRUE(outcome.err.starts_with(logs_note("../logs") + report))
      << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with(logs_note("../second"))) << outcome.err;
  for (const fs::path& dir : {logs_, second_}) {
    EXPECT_EQ(first_difference(expected_logs_run().log_res(),
                               read_file(dir / "log.res")),
              "");
  }
  EXPECT_EQ(snapshot(caller_), caller_before);
}

// The first run that fails gives the status, also when later ones succeed
// or fail otherwise; a caller that left SIGCHLD ignored, which would have
// the children reaped unseen, changes no status.
TEST_F(SeveralDirectories, StatusIsThatOfTheFirstFailure) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{"../logs"}, 0},
      {{"../logs", "../second"}, 0},
      {{"../broken", "../logs"}, 30},
      {{"../logs", "../broken"}, 30},
  };
  for (const bool child_end_ignored : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back() +
                   (child_end_ignored ? ", SIGCHLD ignored" : ""));
      const Outcome outcome = run_program(
          caller_, root_,
          {.child_end_ignored = child_end_ignored, .arguments = c.arguments});
      EXPECT_EQ(outcome.exit_status, c.status) << outcome.err;
    }
  }
}

// One header row for all; the rows name their directory as given.
TEST_F(SeveralDirectories, CsvHasOneHeaderAndNoHeadings) {
  const Outcome outcome = run_in(caller_, {"--csv", "../logs", "../second"});
  std::string want =
      "directory,entry,log,examined,outcome,control_file,stochastic,"
      "cpu_seconds,factor,factor_value\n";
  for (const std::string dir : {"../logs", "../second"}) {
    for (int k = 1; k <= 5; ++k) {
      want += dir + "," + std::to_string(k) + ",a" + std::to_string(k) +
              ".log,false,not-examined,,false,,,\n";
    }
    want += dir + ",6,m1.log,true,no-control-file,,false,,,\n";
    want += dir + ",7,gone.log,true,not-found,,false,,,\n";
    want += dir + ",8,z1.log,false,not-examined,,false,,,\n";
    want += dir + ",9,z2.log,false,not-examined,,false,,,\n";
  }
  // The first ten columns; the later ones hold the logs' times, checked
  // by the rows tests.
  std::string first_ten;
  for (const std::string& line : lines_of(outcome.out)) {
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 12) << line;
    size_t end = 0;
    for (int comma = 0; comma < 10 && end != std::string::npos; ++comma) {
      end = line.find(',', end + (comma > 0 ? 1 : 0));
    }
    first_ten += line.substr(0, end) + "\n";
  }
  EXPECT_EQ(first_difference(want, first_ten), "");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.err, logs_note("../logs") + logs_note("../second"));
}

// --- Mistakes ---------------------------------------------------------------

struct MistakeCase {
  const char* name;
  std::vector<const char*> arguments;  // "@ROOT@" as above
  const char* err;  // the mistakes named on standard error, in order
};

void PrintTo(const MistakeCase& c, std::ostream* os) {
  const char* separator = "";
  for (const char* argument : c.arguments) {
    *os << separator << "'" << argument << "'";
    separator = " ";
  }
}

class MistakeRun : public SeveralDirectories,
                   public testing::WithParamInterface<MistakeCase> {};

// A mistake anywhere on the command line runs nothing: no directory, the
// current one included, gets a listing or a summary, and every file stays
// byte for byte as it was.
TEST_P(MistakeRun, RunsNothingAndTouchesNoFile) {
  std::vector<std::string> arguments;
  for (const char* argument : GetParam().arguments) {
    arguments.push_back(with_root(argument, root_));
  }
  const fs::path dirs[] = {logs_, caller_, second_, broken_};
  std::vector<Snapshot> before;
  for (const fs::path& dir : dirs) before.push_back(snapshot(dir));
  const Outcome outcome = run_in(logs_, arguments);
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, std::string(GetParam().err) +
                             "Usage: varnaby [OPTION]... [DIRECTORY]...\n");
  for (size_t i = 0; i < std::size(dirs); ++i) {
    EXPECT_EQ(snapshot(dirs[i]), before[i]) << dirs[i];
  }
}

const MistakeCase kMistakeCases[] = {
    {"regular_file", {"m1.log"}, "varnaby: 'm1.log': not a directory\n"},
    {"dangling_link", {"m2.log"}, "varnaby: 'm2.log': no such directory\n"},
    {"missing_name",
     {"../no_such_directory"},
     "varnaby: '../no_such_directory': no such directory\n"},
    {"below_a_file",
     {"m1.log/sub"},
     "varnaby: 'm1.log/sub': no such directory\n"},
    {"empty_argument", {""}, "varnaby: '': no such directory\n"},
    {"unknown_short_option", {"-x"}, "varnaby: '-x': unknown option\n"},
    {"unknown_long_option",
     {"--directory"},
     "varnaby: '--directory': unknown option\n"},
    {"help_with_value",
     {"--help=all"},
     "varnaby: '--help=all': unknown option\n"},
    {"lower_case_v", {"-v"}, "varnaby: '-v': unknown option\n"},
    {"option_after_end_of_options",
     {"--", "--verbose"},
     "varnaby: '--verbose': no such directory\n"},
    {"unknown_option_before_a_directory",
     {"--verbose", "@ROOT@/second"},
     "varnaby: '--verbose': unknown option\n"},
    {"typo_beside_good_directories",
     {"../second", "../secnod", "../broken"},
     "varnaby: '../secnod': no such directory\n"},
    {"several_in_order",
     {"x", "--verbose", "../second", "m1.log"},
     "varnaby: 'x': no such directory\n"
     "varnaby: '--verbose': unknown option\n"
     "varnaby: 'm1.log': not a directory\n"},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, MistakeRun,
                         testing::ValuesIn(kMistakeCases), frame::CaseName());

}  // namespace
}  // namespace e2e
