// End-to-end runs of the varnaby binary, one per folder under cases/.
//
// A case folder holds:
//   input/             files copied into the fresh working directory
//   expected.stdout    standard output, byte for byte
//   expected.log.res   log.res after the run, byte for byte; when this file
//                      is absent, the run must leave no regular file log.res
//                      (a run that ends in a report leaves none, and no
//                      list_log, where there was none)
//   expected.status    the exit status, in decimal
//   expected.stderr    (optional) the report lines that standard error must
//                      hold, each without its leading "varnaby: "; "@DIR@"
//                      stands for the working directory's full path. The
//                      traceback after the report line is checked by its
//                      layout (report_shape.h). Without this file,
//                      standard error must hold no report line at all.
// A run that ends with status 0 also counts on standard error the listed
// logs it left unexamined, from the count line of expected.log.res.
// The table below adds to each folder what cannot sit in it as plain files.
//
// The program lists "*.log" with "ls -ld" and never examines listing lines
// 1-5 nor the last two, so most cases surround their logs with empty
// fillers that sort first (a1..a5.log) and last (z1.log, z2.log).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "case_inputs.h"
#include "frame/testing/case_name.h"
#include "program_run.h"
#include "report_shape.h"
#include "scratch_test.h"

namespace e2e {
namespace {

enum class Fillers { none, leading, both };

struct Scenario {
  const char* name;  // folder under cases/
  Fillers fillers;
  void (*make_inputs)(const fs::path& dir);  // nullptr: input/ is all
  RunOptions run = {};
  WalkLines (*walk)() = nullptr;  // replaces each "@WALK@" line if set
};

// Names the parameter in test output by its folder.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const Scenario kScenarios[] = {
    // The run driver: listing lines, the examined range, the totals.
    {"no_logs", Fillers::none, nullptr},
    {"seven_lines", Fillers::both, nullptr},
    {"eight_lines", Fillers::both, nullptr},
    {"twelve_lines_one_failure", Fillers::both, nullptr},
    {"twelve_lines_two_failures", Fillers::both, make_dangling_link},
    {"blank_entry", Fillers::leading, add_lines_after_listing},
    {"directory_entries", Fillers::both, make_directory_entries},
    {"directory_named_like_a_log", Fillers::both, nullptr},
    {"names_like_options", Fillers::none, nullptr},
    {"name_like_the_pattern", Fillers::none, make_link_named_like_the_pattern},
    {"odd_names", Fillers::both, nullptr},
    {"old_results_replaced", Fillers::both, make_old_results},
    {"readonly_results",
     Fillers::both,
     make_results_read_only,
     {.run_as = RunAs::nobody}},
    {"listing_of_600_lines",
     Fillers::none,
     make_600_listing_lines,
     {},
     walk_of_600_listing_lines},
    {"listing_of_1200_lines",
     Fillers::none,
     make_1200_listing_lines,
     {},
     walk_of_1200_listing_lines},
    {"linked_logs", Fillers::both, make_links_to_logs},
    // Failures that end the run with a report.
    {"results_is_directory", Fillers::none, make_results_directory},
    {"stdout_full",
     Fillers::none,
     nullptr,
     {.standard_output = StandardOutput::full_device}},
    {"unreadable_log",
     Fillers::both,
     make_log_unreadable,
     {.run_as = RunAs::nobody}},
    // The log scan: outcomes, keywords, windows, records.
    {"worked_examples", Fillers::both, nullptr},
    {"keyword_rules", Fillers::both, nullptr},
    {"keyword_beyond_column_150", Fillers::both, nullptr},
    {"stochastic_marker", Fillers::both, nullptr},
    {"factor_windows", Fillers::both, nullptr},
    {"stochastic_then_normal", Fillers::both, nullptr},
    {"null_cpu_fields", Fillers::both, nullptr},
    {"long_control_name", Fillers::both, nullptr},
    {"odd_bytes", Fillers::both, make_odd_byte_logs},
    {"long_lines", Fillers::both, make_long_line_logs},
    {"malformed_cpu_field", Fillers::both, nullptr},
    {"cpu_keyword_at_column_142", Fillers::both, nullptr},
    // CPU totals in the 14-column fixed-point field.
    {"totals_twelve_and_a_half", Fillers::both, nullptr},
    {"totals_just_under_sixty", Fillers::both, nullptr},
    {"totals_tie_rounds_down", Fillers::both, nullptr},
    {"totals_tie_rounds_up", Fillers::both, nullptr},
    {"totals_too_wide", Fillers::both, nullptr},
    {"totals_negative", Fillers::both, nullptr},
    {"totals_large_value", Fillers::both, nullptr},
    {"totals_infinity", Fillers::both, nullptr},
    {"totals_negative_infinity", Fillers::both, nullptr},
    {"totals_not_a_number", Fillers::both, nullptr},
    // Rows for scripts, --all and whole names.
    {"rows_csv_mixed", Fillers::both, nullptr, {.arguments = {"--csv"}}},
    {"rows_json_mixed", Fillers::both, nullptr, {.arguments = {"--json"}}},
    {"rows_csv_quoting", Fillers::both, nullptr, {.arguments = {"--csv"}}},
    {"rows_json_quoting",
     Fillers::both,
     nullptr,
     {.arguments = {"--csv", "--json"}}},
    {"rows_before_a_report", Fillers::both, nullptr, {.arguments = {"--csv"}}},
    {"all_seven_lines", Fillers::none, nullptr, {.arguments = {"--all"}}},
    {"all_twelve_lines", Fillers::none, nullptr, {.arguments = {"--all"}}},
    {"whole_names", Fillers::both, make_long_names},
};

const fs::path kCasesDir = E2E_CASES_DIR;

std::string replace_all(std::string text, std::string_view from,
                        std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class ProgramRun : public ScratchTest,
                   public testing::WithParamInterface<Scenario> {
 protected:
  ProgramRun() : ScratchTest("varnaby-e2e") {}

  // Copies input/, adds the fillers and the made inputs.
  void prepare(const Scenario& s) {
    const fs::path input = kCasesDir / s.name / "input";
    if (fs::exists(input)) fs::copy(input, work_, fs::copy_options::recursive);
    if (s.fillers != Fillers::none) add_leading_fillers(work_);
    if (s.fillers == Fillers::both) add_trailing_fillers(work_);
    if (s.run.run_as == RunAs::nobody) open_to_everyone();
    if (s.make_inputs != nullptr) s.make_inputs(work_);
    set_fixed_times();
  }

  // The rows show each log's modification time: the copies all get one
  // fixed time, so that the expected rows hold it.
  void set_fixed_times() {
    const timespec times[2] = {{kFixedTime, 0}, {kFixedTime, 0}};
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(work_)) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      ASSERT_EQ(
          utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW),
          0)
          << entry.path();
    }
  }
  static constexpr time_t kFixedTime = 1767225600;  // 2026-01-01T00:00:00Z

  // mkdtemp makes the directory private and a strict umask may have made
  // the copied inputs private too; uid 65534 must reach the directory,
  // read the logs and write list_log. make_inputs may take rights away
  // again afterwards.
  void open_to_everyone() {
    constexpr fs::perms kReadable =
        fs::perms::group_read | fs::perms::others_read;
    constexpr fs::perms kSearchable =
        fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(root_, kReadable | kSearchable, fs::perm_options::add);
    fs::permissions(work_, fs::perms::all);
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(work_)) {
      if (entry.is_symlink()) continue;
      fs::permissions(
          entry.path(),
          entry.is_directory() ? kReadable | kSearchable : kReadable,
          fs::perm_options::add);
    }
  }

  std::string expected(const Scenario& s, const char* file,
                       std::string WalkLines::*part) {
    std::string text = read_file(kCasesDir / s.name / file);
    if (s.walk != nullptr) text = replace_all(text, "@WALK@\n", s.walk().*part);
    return text;
  }
};

// A run that completes counts on standard error the listed logs it left
// unexamined and names them; the count line of the expected log.res gives
// the listing's length, the list_log of the run the names.
std::string expected_note(const Scenario& s, const fs::path& work) {
  const fs::path folder = kCasesDir / s.name;
  constexpr std::string_view kCountLine = "List_log contains";
  const std::string res = read_file(folder / "expected.log.res");
  const size_t at = res.find(kCountLine);
  if (std::stoi(read_file(folder / "expected.status")) != 0 ||
      at == std::string::npos) {
    return {};
  }
  const int lines = std::atoi(res.c_str() + at + kCountLine.size());
  const std::vector<std::string>& words = s.run.arguments;
  const bool all =
      std::find(words.begin(), words.end(), "--all") != words.end();
  return unexamined_note(lines, all,
                         left_out_names(read_file(work / "list_log")));
}

TEST_P(ProgramRun, WritesExpectedOutputs) {
  const Scenario& s = GetParam();
  if (s.run.run_as == RunAs::nobody && !can_run_as_nobody()) {
    GTEST_SKIP() << "needs root and setpriv to run as uid 65534";
  }
  const fs::path folder = kCasesDir / s.name;
  ASSERT_TRUE(fs::exists(folder / "expected.status")) << folder;
  prepare(s);

  RunOptions run = s.run;
  if (fs::exists(root_ / "bin")) run.path_prefix = (root_ / "bin").string();
  const Outcome o = run_program(work_, root_, run);

  EXPECT_EQ(o.exit_status, std::stoi(read_file(folder / "expected.status")))
      << "stderr:\n"
      << o.err;
  const std::string out_diff =
      first_difference(expected(s, "expected.stdout", &WalkLines::out), o.out);
  EXPECT_TRUE(out_diff.empty()) << "standard output: " << out_diff;
  if (fs::exists(folder / "expected.log.res")) {
    const std::string res_diff =
        first_difference(expected(s, "expected.log.res", &WalkLines::log_res),
                         read_file(work_ / "log.res"));
    EXPECT_TRUE(res_diff.empty()) << "log.res: " << res_diff;
  } else {
    EXPECT_FALSE(fs::is_regular_file(work_ / "log.res"));
  }
  if (std::stoi(read_file(folder / "expected.status")) != 0 &&
      !fs::exists(folder / "input" / "list_log")) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / "list_log")));
  }

  std::vector<std::string> want_reports;
  if (fs::exists(folder / "expected.stderr")) {
    const std::string dir = fs::canonical(work_).string();
    want_reports = lines_of(
        replace_all(read_file(folder / "expected.stderr"), "@DIR@", dir));
    const std::string traceback = traceback_problem(o.err);
    EXPECT_TRUE(traceback.empty()) << traceback << "\nstderr:\n" << o.err;
  }
  EXPECT_EQ(report_lines(o.err), want_reports) << "stderr:\n" << o.err;
  EXPECT_EQ(unexamined_notes(o.err), expected_note(s, work_)) << "stderr:\n"
                                                              << o.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramRun, testing::ValuesIn(kScenarios),
                         frame::CaseName());

// A folder without a row would never run; a row without a folder fails.
TEST(CaseFolders, EachFolderHasARowInTheTable) {
  std::set<std::string> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(kCasesDir)) {
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  }
  std::set<std::string> rows;
  for (const Scenario& s : kScenarios) rows.insert(s.name);
  EXPECT_EQ(folders, rows);
}

}  // namespace
}  // namespace e2e
