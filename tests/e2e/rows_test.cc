// The rows' later columns (the factor as a number, the log's time and size),
// --keep-going past a CPU field that holds no number, and --compare with
// the rows of an earlier run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "case_inputs.h"
#include "program_run.h"
#include "report_shape.h"
#include "row_fields.h"
#include "scratch_test.h"
#include "summary_lines.h"

namespace e2e {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Columns of a row, by name.
enum Column : size_t {
  kEntry = 1,
  kLog = 2,
  kOutcome = 4,
  kCpuSeconds = 7,
  kFactor = 8,
  kFactorValue = 9,
  kFactorNumber = 10,
  kModified = 11,
  kSize = 12,
  kChange = 13,
  kPreviousOutcome = 14,
  kPreviousCpuSeconds = 15,
  kPreviousFactorNumber = 16,
};

constexpr std::string_view kHeader =
    "directory,entry,log,examined,outcome,control_file,stochastic,"
    "cpu_seconds,factor,factor_value,factor_number,modified,size";
// With --compare.
const std::string kCompareHeader =
    std::string(kHeader) +
    ",change,previous_outcome,previous_cpu_seconds,previous_factor_number";

// A normal log without its CPU line: the same run, never timed.
std::string untimed_log(std::string_view stem) {
  const std::string log = normal_log(stem, "");
  return log.substr(0, log.rfind("CPU Time:"));
}

void set_modified(const fs::path& file, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

class RowsTest : public ScratchTest {
 protected:
  RowsTest() : ScratchTest("varnaby-rows") {}

  // A fresh directory under the root with the fillers around the logs
  // `logs` (name, bytes), all modified at `kTime`.
  fs::path directory(
      const std::string& name,
      const std::vector<std::pair<std::string, std::string>>& logs) {
    const fs::path dir = root_ / name;
    fs::create_directory(dir);
    add_fillers_around(dir);
    for (const auto& [log, bytes] : logs) write_file(dir / log, bytes);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      set_modified(entry.path(), kTime);
    }
    return dir;
  }

  Outcome run(const fs::path& dir, std::vector<std::string> arguments = {}) {
    return run_program(dir, root_, {.arguments = std::move(arguments)});
  }

  // The rows of a --csv run, header checked and taken off.
  Rows csv_of(const Outcome& o, std::string_view header = kHeader) {
    Rows rows = csv_rows(o.out);
    EXPECT_FALSE(rows.empty());
    if (rows.empty()) return rows;
    std::string head;
    for (const std::string& name : rows.front()) {
      head += (head.empty() ? "" : ",") + name;
    }
    EXPECT_EQ(head, header);
    rows.erase(rows.begin());
    return rows;
  }

  // The row of the log `log`; empty when there is none.
  static std::vector<std::string> row_of(const Rows& rows,
                                         std::string_view log) {
    for (const std::vector<std::string>& row : rows) {
      if (row.size() > kLog && row[kLog] == log) return row;
    }
    return {};
  }

  static constexpr time_t kTime = 1767225600;  // 2026-01-01T00:00:00Z
};

// Each failure of the reader on the CPU field ends the run without the
// option; with it the log reads as if its CPU line were not there, but
// for its row's outcome and one line on standard error.
TEST_F(RowsTest, KeepGoingCountsACpuFieldThatIsNoNumberAsNone) {
  struct Case {
    std::string cpu;
    int number;
    std::string report;  // the error table's message
  };
  const Case cases[] = {
      {"   ", 24, "end-of-file during read"},
      {" ********", 59, "list-directed I/O syntax error"},
      {" 1e39 seconds", 64, "input conversion error"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("CPU field '" + c.cpu + "'");
    const std::string n = std::to_string(++round);
    const fs::path broken =
        directory("broken" + n, {{"m1.log", normal_log("first", " 1.5")},
                                 {"m2.log", normal_log("second", c.cpu)},
                                 {"m3.log", normal_log("third", " 2.5")}});
    const fs::path removed =
        directory("removed" + n, {{"m1.log", normal_log("first", " 1.5")},
                                  {"m2.log", untimed_log("second")},
                                  {"m3.log", normal_log("third", " 2.5")}});

    // Without the option: the report, after the first log's line.
    const Outcome plain = run(broken);
    EXPECT_EQ(plain.exit_status, c.number);
    ExpectedRun ended;
    ended.listing_lines = 10;
    ended.walk = summarised("first.pcr", " 1.5", kNormalLogFactor);
    ended.ends_in_report = true;
    EXPECT_EQ(first_difference(ended.standard_output(), plain.out), "");
    // Ended before its last record: neither file was put in place.
    EXPECT_FALSE(fs::exists(broken / "log.res"));
    EXPECT_FALSE(fs::exists(broken / "list_log"));
    // The report is named the log and the way on, first.
    EXPECT_EQ(report_lines(plain.err),
              (std::vector<std::string>{
                  "m2.log: the CPU time is not a number; --keep-going counts "
                  "it as none and goes on",
                  "severe (" + std::to_string(c.number) + "): " + c.report +
                      ", unit -5, file Internal List-Directed Read"}));

    // With it: what the log without its CPU line gives.
    const Outcome reference = run(removed);
    ASSERT_EQ(reference.exit_status, 0) << reference.err;
    const Outcome going = run(broken, {"--keep-going"});
    EXPECT_EQ(going.exit_status, 0);
    EXPECT_EQ(first_difference(reference.out, going.out), "");
    EXPECT_EQ(first_difference(read_file(removed / "log.res"),
                               read_file(broken / "log.res")),
              "");
    ExpectedRun want;
    want.listing_lines = 10;
    want.cpu_seconds = 1.5f + 2.5f;
    want.walk = summarised("first.pcr", " 1.5", kNormalLogFactor) +
                no_cpu_time("second.pcr") +
                summarised("third.pcr", " 2.5", kNormalLogFactor);
    EXPECT_EQ(first_difference(want.standard_output(), going.out), "");
    EXPECT_EQ(going.err,
              "varnaby: warning: m2.log: CPU time is not a number (" +
                  std::to_string(c.number) + ": " + c.report +
                  "); counted as no CPU time\n" +
                  unexamined_note(10, false, kFillerNames));

    // The rows of each: the same, but for the outcome, the size and the
    // factor, which the log without a CPU line never reaches; the broken
    // log's is the one after its CPU line, as a summarised log's.
    const Rows rows = csv_of(run(broken, {"--keep-going", "--csv"}));
    const Rows reference_rows = csv_of(run(removed, {"--csv"}));
    ASSERT_EQ(rows.size(), reference_rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      std::vector<std::string> row = rows[i];
      std::vector<std::string> reference_row = reference_rows[i];
      if (row[kLog] == "m2.log") {
        EXPECT_EQ(row[kOutcome], "bad-cpu-time");
        EXPECT_EQ(reference_row[kOutcome], "no-cpu-time");
        EXPECT_EQ(row[kCpuSeconds], "");
        EXPECT_EQ(std::stoul(row[kSize]), fs::file_size(broken / "m2.log"));
        EXPECT_EQ(row[kFactor], "Chi2");
        EXPECT_EQ(row[kFactorValue], "1.50");
        EXPECT_EQ(row[kFactorNumber], "1.5");
        for (const Column column :
             {kOutcome, kSize, kFactor, kFactorValue, kFactorNumber}) {
          row[column] = reference_row[column];
        }
      }
      EXPECT_EQ(row, reference_row);
    }
    // JSON says the same.
    const std::vector<std::string> json =
        lines_of(run(broken, {"--keep-going", "--json"}).out);
    ASSERT_EQ(json.size(), 10u);
    EXPECT_NE(json[6].find("\"log\":\"m2.log\",\"examined\":true,"
                           "\"outcome\":\"bad-cpu-time\",\"control_file\":"
                           "\"second.pcr\",\"stochastic\":false,"
                           "\"cpu_seconds\":null,"),
              std::string::npos)
        << json[6];
  }
}

// Several runs may share one standard error: a directory named on the
// command line is named in the line before the report and in the warning;
// the current directory, named by none, in neither.
TEST_F(RowsTest, CpuFieldLinesNameTheDirectoryGiven) {
  const fs::path dir =
      directory("series_a", {{"m1.log", normal_log("first", " 1.5")},
                             {"x773.log", normal_log("second", " ********")},
                             {"m3.log", normal_log("third", " 2.5")}});
  const std::string named_line =
      "varnaby: series_a: x773.log: the CPU time is not a number; "
      "--keep-going counts it as none and goes on\n";
  const Outcome named = run_program(root_, root_, {.arguments = {"series_a"}});
  EXPECT_EQ(named.exit_status, 59);
  EXPECT_TRUE(named.err.starts_with(named_line)) << named.err;

  const Outcome here = run(dir);
  EXPECT_EQ(here.exit_status, 59);
  EXPECT_TRUE(here.err.starts_with(
      "varnaby: x773.log: the CPU time is not a number; --keep-going counts "
      "it as none and goes on\nvarnaby: severe (59): "))
      << here.err;

  const std::string warning =
      "warning: x773.log: CPU time is not a number (59: list-directed I/O "
      "syntax error); counted as no CPU time\n";
  const Outcome going =
      run_program(root_, root_, {.arguments = {"--keep-going", "series_a"}});
  EXPECT_EQ(going.exit_status, 0) << going.err;
  EXPECT_TRUE(going.err.starts_with("varnaby: series_a: " + warning))
      << going.err;
  const Outcome going_here = run(dir, {"--keep-going"});
  EXPECT_EQ(going_here.exit_status, 0) << going_here.err;
  EXPECT_TRUE(going_here.err.starts_with("varnaby: " + warning))
      << going_here.err;
}

// A stochastic run's CPU field that holds no number: its marker's name and
// kind stay in the row, and its factor, found after the CPU line as for a
// summarised run.
TEST_F(RowsTest, KeepGoingKeepsAStochasticRunsControlFile) {
  const fs::path dir =
      directory("monte", {{"m1.log",
                           "CPU Time: ******\n  => Sol#: 1 RF2= 12.345 \n"
                           "=> PCR  File  : anneal x\n"}});
  const Outcome o = run(dir, {"--keep-going", "--csv"});
  EXPECT_EQ(o.exit_status, 0) << o.err;
  const std::vector<std::string> row = row_of(csv_of(o), "m1.log");
  ASSERT_EQ(row.size(), 13u);
  EXPECT_EQ(row[kOutcome], "bad-cpu-time");
  EXPECT_EQ(row[5], "anneal.pcr");
  EXPECT_EQ(row[6], "true");
  EXPECT_EQ(row[kFactor], "R-F2");
  EXPECT_EQ(row[kFactorValue], "12.345");
  // log.res keeps the problem line, without the factor: the summary's 150
  // columns, blank-padded.
  std::string problem =
      " => No CPU calculation for: Normal end for anneal.pcr "
      "(Monte/Sim.Anneal.)";
  problem.resize(28 + 150, ' ');
  EXPECT_EQ(lines_of(read_file(dir / "log.res"))[7], problem);
}

TEST_F(RowsTest, FactorNumberIsTheFirstValueOfTheFactorText) {
  struct Case {
    std::string line;  // the factor line of the log
    std::string factor;
    std::string value;
    std::string number;  // CSV
    std::string json;
  };
  const Case cases[] = {
      {" => Rp:  4.00  Chi2:  2.046   GoF:  1.43", "Chi2", "2.046   GoF:  1.43",
       "2.046", "2.046"},
      {" => Rp:  4.00  Chi2:  ******", "Chi2", "******", "", "null"},
      {" => Rp:  4.00  Chi2:  1.5E+03 (refined)", "Chi2", "1.5E+03 (refined)",
       "1500", "1500"},
      {" => Rp:  4.00  Chi2:  1d-3", "Chi2", "1d-3", "0.001", "0.001"},
      {" => Rp:  4.00  Chi2:  NaN", "Chi2", "NaN", "nan", "\"NaN\""},
      {" => Rp:  4.00  Chi2:  -Inf", "Chi2", "-Inf", "-inf", "\"-Infinity\""},
      {" => Rp:  4.00  Chi2:  abc", "Chi2", "abc", "", "null"},
      {" => Rp:  4.00  Chi2:  ", "Chi2", "", "", "null"},
      {"RF2 -factor : 12.75 %", "R-F2", "12.75 %", "12.75", "12.75"},
      {"RF2 -factor : 1e39", "R-F2", "1e39", "", "null"},
      {" nothing here", "", "", "", "null"},
  };
  std::vector<std::pair<std::string, std::string>> logs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string name = "m";
    name += std::to_string(10 + i);
    name += ".log";
    logs.emplace_back(name, "Control file *.pcr: f\n" + cases[i].line +
                                "\n Normal end\nCPU Time: 1\n");
  }
  const fs::path dir = directory("factors", logs);
  const Rows rows = csv_of(run(dir, {"--csv"}));
  const std::vector<std::string> json = lines_of(run(dir, {"--json"}).out);
  ASSERT_EQ(json.size(), rows.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.line);
    const std::vector<std::string> row = rows[5 + i];
    ASSERT_EQ(row.size(), 13u);
    EXPECT_EQ(row[kFactor], c.factor);
    EXPECT_EQ(row[kFactorValue], c.value);
    EXPECT_EQ(row[kFactorNumber], c.number);
    EXPECT_NE(json[5 + i].find(",\"factor_number\":" + c.json + ","),
              std::string::npos)
        << json[5 + i];
  }
}

TEST_F(RowsTest, ModifiedAndSizeComeFromTheLogsStatus) {
  struct Case {
    std::string log;
    time_t modified;
    size_t size;
    std::string text;
  };
  const Case cases[] = {
      {"m1.log", 0, 0, "1970-01-01T00:00:00Z"},
      {"m2.log", -1, 1, "1969-12-31T23:59:59Z"},
      {"m3.log", -86400 * 365 - 1, 70000, "1968-12-31T23:59:59Z"},
      {"m4.log", 951782400 + 86399, 8192, "2000-02-29T23:59:59Z"},
      {"m5.log", 4102444800, 150, "2100-01-01T00:00:00Z"},
  };
  std::vector<std::pair<std::string, std::string>> logs;
  for (const Case& c : cases)
    logs.emplace_back(c.log, std::string(c.size, 'x'));
  const fs::path dir = directory("times", logs);
  for (const Case& c : cases) set_modified(dir / c.log, c.modified);
  fs::create_symlink("m3.log", dir / "m6.log");
  fs::create_symlink("nowhere", dir / "m7.log");

  const Rows rows = csv_of(run(dir, {"--csv"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    const std::vector<std::string> row = row_of(rows, c.log);
    ASSERT_EQ(row.size(), 13u);
    EXPECT_EQ(row[kModified], c.text);
    EXPECT_EQ(row[kSize], std::to_string(c.size));
  }
  // A link's row shows its target's status; a log not found, and a line
  // not examined, none.
  const std::vector<std::string> link = rows[10];
  EXPECT_EQ(link[kLog], "m3.log");
  EXPECT_EQ(link[kModified], "1968-12-31T23:59:59Z");
  EXPECT_EQ(link[kSize], "70000");
  const std::vector<std::string> missing = row_of(rows, "nowhere");
  ASSERT_EQ(missing.size(), 13u);
  EXPECT_EQ(missing[kOutcome], "not-found");
  EXPECT_EQ(missing[kModified], "");
  EXPECT_EQ(missing[kSize], "");
  EXPECT_EQ(rows[0][kModified], "");
  EXPECT_EQ(rows[0][kSize], "");

  const std::vector<std::string> json = lines_of(run(dir, {"--json"}).out);
  EXPECT_NE(json[6].find(",\"modified\":\"1969-12-31T23:59:59Z\",\"size\":1}"),
            std::string::npos)
      << json[6];
  EXPECT_NE(json[0].find(",\"modified\":null,\"size\":null}"),
            std::string::npos)
      << json[0];
}

// --compare, against rows of an earlier run in either format, or in the
// ten columns that the rows had at first.
class CompareTest : public RowsTest {
 protected:
  // The earlier run: m1..m4. Then m2's factor changes, m3 goes, m0 comes
  // (and moves every entry after it), m4 stays.
  void SetUp() override {
    RowsTest::SetUp();
    dir_ = directory("series", {{"m1.log", normal_log("one", " 1.5")},
                                {"m2.log", normal_log("two", " 2.5")},
                                {"m3.log", normal_log("three", " 3.5")},
                                {"m4.log", untimed_log("four")}});
  }

  void rerun_series() {
    std::string two = normal_log("two", " 2.5");
    two.replace(two.find("Chi2:  1.50"), 11, "Chi2:  1.25");
    write_file(dir_ / "m2.log", two);
    fs::remove(dir_ / "m3.log");
    write_file(dir_ / "m0.log", normal_log("zero", " 0.5"));
  }

  // The entries, logs and changes of the rows from the sixth on.
  static std::vector<std::string> changes(const Rows& rows) {
    std::vector<std::string> seen;
    for (size_t i = 5; i < rows.size(); ++i) {
      const std::vector<std::string>& row = rows[i];
      EXPECT_EQ(row.size(), 17u);
      if (row.size() != 17u) continue;
      seen.push_back(row[kEntry] + " " + row[kLog] + " " + row[kChange]);
    }
    return seen;
  }

  // The not-examined note of a run of `lines` listing lines whose
  // comparison found `unexamined` of its rows unexamined.
  static std::string note_with_unexamined_rows(
      int lines, int unexamined, std::string_view directory = {},
      std::string_view names = kFillerNames) {
    std::string note = unexamined_note(lines, false, names, directory);
    note.pop_back();
    return note + "; " + std::to_string(unexamined) + " of " +
           std::to_string(lines) +
           " compared rows are unexamined (not examined in this run or in "
           "PREVIOUS): use --all on both runs\n";
  }

  fs::path dir_;
};

TEST_F(CompareTest, EachRowIsNewChangedSameOrGone) {
  struct Case {
    std::string name;
    std::vector<std::string> earlier;  // the arguments of the earlier run
    bool ten_columns;
  };
  const Case cases[] = {
      {"csv", {"--csv"}, false},
      {"json", {"--json"}, false},
      {"ten columns", {"--csv"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    std::string earlier = run(dir_, c.earlier).out;
    if (c.ten_columns) {
      // The rows as the first program with rows wrote them.
      std::string cut;
      for (const std::vector<std::string>& row : csv_rows(earlier)) {
        std::string line;
        for (size_t i = 0; i < 10; ++i) {
          line += (i > 0 ? "," : "") + row[i];
        }
        cut += line + "\n";
      }
      earlier = cut;
    }
    write_file(root_ / "previous", earlier);
    rerun_series();
    const Outcome csv = run(dir_, {"--csv", "--compare", "../previous"});
    EXPECT_EQ(csv.exit_status, 0) << csv.err;
    // Seven fillers and m0, m1, m2, m4; the fillers, examined in neither
    // run, compare nothing.
    EXPECT_EQ(csv.err, note_with_unexamined_rows(11, 7));
    const Rows rows = csv_of(csv, kCompareHeader);
    EXPECT_EQ(changes(rows),
              (std::vector<std::string>{
                  "6 m0.log new", "7 m1.log same", "8 m2.log changed",
                  "9 m4.log same", "10 z1.log unexamined",
                  "11 z2.log unexamined", "8 m3.log gone"}));
    // The gone row keeps the earlier run's columns.
    const std::vector<std::string> gone = rows.back();
    ASSERT_EQ(gone.size(), 17u);
    EXPECT_EQ(gone[kOutcome], "gone");
    EXPECT_EQ(gone[5], "three.pcr");
    EXPECT_EQ(gone[kCpuSeconds], "3.5");
    EXPECT_EQ(gone[kFactorValue], "1.50");
    EXPECT_EQ(gone[kFactorNumber], c.ten_columns ? "" : "1.5");
    EXPECT_EQ(gone[kModified], c.ten_columns ? "" : "2026-01-01T00:00:00Z");
    EXPECT_EQ(gone[kPreviousOutcome], "summarised");
    EXPECT_EQ(gone[kPreviousCpuSeconds], "3.5");
    EXPECT_EQ(gone[kPreviousFactorNumber], c.ten_columns ? "" : "1.5");

    const std::vector<std::string> json =
        lines_of(run(dir_, {"--json", "--compare", "../previous"}).out);
    ASSERT_EQ(json.size(), 12u);
    EXPECT_TRUE(json[7].ends_with(
        std::string(",\"change\":\"changed\",\"previous_outcome\":"
                    "\"summarised\",\"previous_cpu_seconds\":2.5,"
                    "\"previous_factor_number\":") +
        (c.ten_columns ? "null}" : "1.5}")))
        << json[7];
    EXPECT_TRUE(
        json[11].starts_with("{\"directory\":\".\",\"entry\":8,"
                             "\"log\":\"m3.log\",\"examined\":true,"
                             "\"outcome\":\"gone\","))
        << json[11];
    EXPECT_TRUE(json[11].ends_with(
        std::string(",\"change\":\"gone\",\"previous_outcome\":"
                    "\"summarised\",\"previous_cpu_seconds\":3.5,"
                    "\"previous_factor_number\":") +
        (c.ten_columns ? "null}" : "1.5}")))
        << json[11];
  }
}

// Several directories: rows match only their own directory's, and each
// directory's gone rows follow its own rows.
TEST_F(CompareTest, RowsMatchOnlyTheirOwnDirectory) {
  const fs::path other = directory("other", {{"m3.log", untimed_log("x")}});
  write_file(root_ / "previous", run(root_, {"--csv", "series", "other"}).out);
  rerun_series();
  fs::remove(other / "m3.log");
  const Outcome o =
      run(root_, {"--csv", "--compare", "previous", "other", "series"});
  EXPECT_EQ(o.exit_status, 0) << o.err;
  std::vector<std::string> seen;
  for (const std::vector<std::string>& row : csv_of(o, kCompareHeader)) {
    // A log examined in neither run compares nothing.
    EXPECT_EQ(row[kChange] == "unexamined", row[3] == "false")
        << row[0] << " " << row[kLog];
    if (row[kChange] != "same" && row[kChange] != "unexamined")
      seen.push_back(row[0] + " " + row[kLog] + " " + row[kChange]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "other m3.log gone", "series m0.log new",
                      "series m2.log changed", "series m3.log gone"}));
}

// A mistake about --compare runs nothing and writes nothing.
TEST_F(CompareTest, ABrokenPreviousIsAUsageMistake) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string previous;  // nothing written when empty
    std::string message;
  };
  const std::string header = std::string(kHeader) + "\n";
  const Case cases[] = {
      {"no row format",
       {"--compare", "../previous"},
       header,
       "varnaby: '--compare': needs --csv, --json or --html\n"},
      {"no file name",
       {"--csv", "--compare"},
       "",
       "varnaby: '--compare': needs the rows file of an earlier run\n"},
      {"missing",
       {"--csv", "--compare", "../absent"},
       "",
       "varnaby: '../absent': cannot be read: No such file or directory\n"},
      {"a directory",
       {"--csv", "--compare", ".."},
       "",
       "varnaby: '..': cannot be read: Is a directory\n"},
      {"no header",
       {"--json", "--compare", "../previous"},
       "m1.log,6\n",
       "varnaby: '../previous': line 1 is not a row: no CSV header of the "
       "rows\n"},
      {"a short record",
       {"--csv", "--compare", "../previous"},
       header + ".,6,m1.log,true,summarised,,false,1.5,,,,,\n.,7,m2.log\n",
       "varnaby: '../previous': line 3 is not a row: not as many fields as "
       "the header\n"},
      {"an open quote",
       {"--csv", "--compare", "../previous"},
       header + ".,6,\"m1.log,true\n",
       "varnaby: '../previous': line 2 is not a row: a malformed CSV "
       "record\n"},
      {"standard output",
       {"--csv", "--compare", "../stdout"},
       "",
       "varnaby: '../stdout': is standard output too: the shell emptied it "
       "('>') before the program started, so its earlier rows are gone; "
       "write the rows to another file\n"},
      {"broken JSON",
       {"--csv", "--compare", "../previous"},
       "{\"directory\":\".\"}\n",
       "varnaby: '../previous': line 1 is not a row: no JSON object of the "
       "rows\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.previous.empty()) write_file(root_ / "previous", c.previous);
    std::vector<std::string> arguments = c.arguments;
    const Outcome o = run(dir_, arguments);
    EXPECT_EQ(o.exit_status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.message + "Usage: varnaby [OPTION]... [DIRECTORY]...\n");
    EXPECT_FALSE(fs::exists(dir_ / "log.res"));
    EXPECT_FALSE(fs::exists(dir_ / "list_log"));
  }
}

// The same rows match whichever way the command line spells their
// directory: "series", "series/", "./series" are one directory, as are "."
// and "./".
TEST_F(CompareTest, DirectoryNamesMatchWhicheverWayTheyAreSpelt) {
  write_file(root_ / "previous", run(root_, {"--csv", "series"}).out);
  for (const std::string name :
       {"series", "series/", "./series", ".//series//./"}) {
    SCOPED_TRACE(name);
    const Outcome o = run(root_, {"--csv", "--compare", "previous", name});
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.err, note_with_unexamined_rows(11, 7, name));
    const Rows rows = csv_of(o, kCompareHeader);
    EXPECT_EQ(
        changes(rows),
        (std::vector<std::string>{
            "6 m1.log same", "7 m2.log same", "8 m3.log same", "9 m4.log same",
            "10 z1.log unexamined", "11 z2.log unexamined"}));
    for (const std::vector<std::string>& row : rows) EXPECT_EQ(row[0], name);
  }
  write_file(root_ / "here", run(dir_, {"--csv"}).out);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"."},
        std::vector<std::string>{"./"}}) {
    std::vector<std::string> compared = {"--csv", "--compare", "../here"};
    compared.insert(compared.end(), arguments.begin(), arguments.end());
    const Outcome o = run(dir_, compared);
    EXPECT_EQ(o.err, note_with_unexamined_rows(
                         11, 7, arguments.empty() ? "" : arguments[0]));
    EXPECT_EQ(changes(csv_of(o, kCompareHeader)).size(), 6u);
  }
}

// Rows of other directories only: standard error names them, once each,
// and every row is new. A PREVIOUS without rows says nothing.
TEST_F(CompareTest, APreviousWithoutRowsOfTheDirectoryNamesThoseItHas) {
  directory("other", {{"m3.log", untimed_log("x")}});
  const fs::path third = directory("third", {});
  write_file(root_ / "previous",
             run(root_, {"--csv", "./series/", "other"}).out);
  struct Case {
    fs::path where;
    std::vector<std::string> arguments;
    std::string note;   // the first line on standard error
    int lines;          // the listing's
    std::string named;  // the directory the command line names
  };
  const Case cases[] = {
      {dir_,
       {"--csv", "--compare", "../previous"},
       "varnaby: '../previous' has no rows for the directory '.', only for "
       "'./series/' and 'other'; every row is new\n",
       11,
       ""},
      {root_,
       {"--json", "--compare", "previous", "third/"},
       "varnaby: 'previous' has no rows for the directory 'third/', only "
       "for './series/' and 'other'; every row is new\n",
       7,
       "third/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const Outcome o = run(c.where, c.arguments);
    EXPECT_EQ(o.exit_status, 0);
    EXPECT_EQ(o.err,
              c.note + unexamined_note(c.lines, false, kFillerNames, c.named));
    const std::vector<std::string> lines = lines_of(o.out);
    EXPECT_EQ(lines.size(), size_t(c.lines) + (c.arguments[0] == "--csv"));
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.starts_with("directory,") ||
                  line.find(",new,,,") != std::string::npos ||
                  line.find("\"change\":\"new\",") != std::string::npos)
          << line;
    }
  }
  // A header alone: no rows to miss.
  write_file(root_ / "previous", std::string(kHeader) + "\n");
  const Outcome o = run(third, {"--csv", "--compare", "../previous"});
  EXPECT_EQ(o.err, unexamined_note(7, false, kFillerNames));
}

// A row compares a log only when both runs examined it: with the default
// range one run may have left it out, and a log moved by another into
// the last two lines would otherwise be "changed".
TEST_F(CompareTest, RowsOfLogsNotExaminedInBothRunsAreUnexamined) {
  struct Case {
    std::string name;
    std::vector<std::string> earlier;
    std::vector<std::string> later;
    bool log_added;  // zz.log after the earlier run: z1.log moves up
    int unexamined;
    std::string err;  // empty: the not-examined note with the count
  };
  const Case cases[] = {
      {"neither with --all", {"--csv"}, {"--csv"}, false, 7, ""},
      {"the earlier with --all", {"--csv", "--all"}, {"--csv"}, false, 7, ""},
      {"the later with --all",
       {"--csv"},
       {"--csv", "--all"},
       false,
       7,
       "varnaby: 7 of 11 compared rows are unexamined (not examined in "
       "PREVIOUS): use --all on both runs\n"},
      {"both with --all",
       {"--csv", "--all"},
       {"--csv", "--all"},
       false,
       0,
       "-"},
      {"a log moved", {"--csv"}, {"--csv"}, true, 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    write_file(root_ / "previous", run(dir_, c.earlier).out);
    if (c.log_added) write_file(dir_ / "zz.log", "");
    std::vector<std::string> later = c.later;
    later.insert(later.end(), {"--compare", "../previous"});
    const Outcome o = run(dir_, later);
    EXPECT_EQ(o.exit_status, 0);
    const int lines = c.log_added ? 12 : 11;
    if (c.err == "-") {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_EQ(o.err, c.err.empty()
                           ? note_with_unexamined_rows(
                                 lines, c.unexamined, "",
                                 c.log_added ? "a1.log a2.log a3.log a4.log "
                                               "a5.log z2.log zz.log"
                                             : kFillerNames)
                           : c.err);
    }
    int unexamined = 0;
    for (const std::vector<std::string>& row : csv_of(o, kCompareHeader)) {
      ASSERT_EQ(row.size(), 17u);
      if (row[kChange] == "unexamined") {
        ++unexamined;
        // This run or the earlier one left the log unexamined.
        EXPECT_TRUE(row[3] == "false" ||
                    row[kPreviousOutcome] == "not-examined")
            << row[kLog];
      } else if (row[kLog].starts_with("m")) {
        EXPECT_EQ(row[kChange], "same") << row[kLog];
      } else {
        // A filler both runs examined, or the new log.
        EXPECT_EQ(row[kChange], row[kLog] == "zz.log" ? "new" : "same");
      }
    }
    EXPECT_EQ(unexamined, c.unexamined);
  }
}

// What a compared row was: the previous outcome, CPU seconds and factor,
// wherever PREVIOUS had a row for its log, in either format.
TEST_F(CompareTest, ComparedRowsSayWhatThePreviousRowWas) {
  write_file(root_ / "previous", run(dir_, {"--json"}).out);
  rerun_series();
  const Rows rows =
      csv_of(run(dir_, {"--csv", "--compare", "../previous"}), kCompareHeader);
  std::vector<std::string> seen;
  for (const std::vector<std::string>& row : rows) {
    ASSERT_EQ(row.size(), 17u);
    seen.push_back(row[kLog] + " " + row[kChange] + " " +
                   row[kPreviousOutcome] + " " + row[kPreviousCpuSeconds] +
                   " " + row[kPreviousFactorNumber]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "a1.log unexamined not-examined  ",
                      "a2.log unexamined not-examined  ",
                      "a3.log unexamined not-examined  ",
                      "a4.log unexamined not-examined  ",
                      "a5.log unexamined not-examined  ",
                      "m0.log new   ",
                      "m1.log same summarised 1.5 1.5",
                      "m2.log changed summarised 2.5 1.5",
                      "m4.log same no-cpu-time  ",
                      "z1.log unexamined not-examined  ",
                      "z2.log unexamined not-examined  ",
                      "m3.log gone summarised 3.5 1.5",
                  }));
  const std::vector<std::string> json =
      lines_of(run(dir_, {"--json", "--compare", "../previous"}).out);
  ASSERT_EQ(json.size(), 12u);
  EXPECT_TRUE(json[5].ends_with(
      ",\"change\":\"new\",\"previous_outcome\":null,"
      "\"previous_cpu_seconds\":null,\"previous_factor_number\":null}"))
      << json[5];
  EXPECT_TRUE(json[8].ends_with(
      ",\"change\":\"same\",\"previous_outcome\":\"no-cpu-time\","
      "\"previous_cpu_seconds\":null,\"previous_factor_number\":null}"))
      << json[8];
}

// PREVIOUS that is standard output itself: the message says how the shell
// opened it, and the file is left as the shell left it.
TEST_F(CompareTest, StandardOutputThatIsPreviousSaysWhatTheShellDid) {
  const std::string earlier = run(dir_, {"--csv"}).out;
  struct Case {
    std::string redirection;
    std::string left;  // the file afterwards
    std::string why;
  };
  const Case cases[] = {
      {">", "",
       "the shell emptied it ('>') before the program started, so its "
       "earlier rows are gone; write the rows to another file"},
      {">>", earlier,
       "the rows would be added to it; write them to another file"},
      {"1<>", earlier,
       "the rows would overwrite it; write them to another file"},
  };
  std::string program;
  for (const std::string& word : emulator_words()) program += word + " ";
  program += VARNABY_PROGRAM;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirection);
    write_file(root_ / "rows.csv", earlier);
    const std::string command = "cd '" + dir_.string() + "' && LC_ALL=C " +
                                program + " --csv --compare ../rows.csv " +
                                c.redirection + " ../rows.csv 2>../err";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(read_file(root_ / "rows.csv"), c.left);
    EXPECT_EQ(read_file(root_ / "err"),
              "varnaby: '../rows.csv': is standard output too: " + c.why +
                  "\nUsage: varnaby [OPTION]... [DIRECTORY]...\n");
  }
}

}  // namespace
}  // namespace e2e
