// model_test.cc - generated log directories whose summaries are known by
// construction.
//
// Each round draws, from a fixed seed, a directory of 8 to 30 listed
// entries, or of 501 to 1300 in a few rounds, longer than the listing
// table, of logs made by the generator of model_logs.h.
//
// The expected lines follow from the generator's decisions and the record
// layouts; the CPU total is the 4-byte sum in entry order. The listing is
// the entries in name order, symbolic links included: a dangling link is
// looked for under its target's name, which does not exist.
//
// Every run has --keep-going: some logs hold a CPU field that is no number,
// whose outcome is that of a log without a CPU time, with a warning on
// standard error. The rows must agree with the summary, and hold each
// log's size and modification time as the directory has them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model_logs.h"
#include "program_run.h"
#include "row_fields.h"
#include "scratch_test.h"
#include "summary_lines.h"

namespace e2e {
namespace {

using namespace std::string_literals;  // "\0"s keeps the NUL

constexpr std::uint64_t kSeed = 0x5661726e61627931;
constexpr int kRounds = 40;
// Rounds after the first kRounds list 501 to 1300 entries, so that the
// walk refills the 500-entry listing table on its way.
constexpr int kLongRounds = 6;

// ---- Rows ------------------------------------------------------------

// The JSON line of a CSV row: the same values, null for an empty one.
std::string json_of(const std::vector<std::string>& f) {
  const auto text_or_null = [](const std::string& v) {
    return v.empty() ? "null"s : json_string(v);
  };
  const auto real = [](std::string text) {
    if (text.empty()) text = "null";
    if (text == "nan") text = "\"NaN\"";
    if (text == "inf") text = "\"Infinity\"";
    if (text == "-inf") text = "\"-Infinity\"";
    return text;
  };
  const bool factor = !f[8].empty();
  return "{\"directory\":" + json_string(f[0]) + ",\"entry\":" + f[1] +
         ",\"log\":" + json_string(f[2]) + ",\"examined\":" + f[3] +
         ",\"outcome\":" + json_string(f[4]) +
         ",\"control_file\":" + text_or_null(f[5]) + ",\"stochastic\":" + f[6] +
         ",\"cpu_seconds\":" + real(f[7]) +
         ",\"factor\":" + text_or_null(f[8]) +
         ",\"factor_value\":" + (factor ? json_string(f[9]) : "null"s) +
         ",\"factor_number\":" + real(f[10]) +
         ",\"modified\":" + text_or_null(f[11]) +
         ",\"size\":" + (f[12].empty() ? "null"s : f[12]) + "}";
}

std::string trimmed_both(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(
      text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// The walk lines of one row, as log.res and the screen must show them; a
// summarised line is only checked against `res_line`, the line log.res
// holds at that place, since the row does not keep the CPU text.
WalkLines walk_of_row(const std::vector<std::string>& f,
                      const std::string& res_line, std::string& problem) {
  const std::string& log = f[2];
  const std::string& outcome = f[4];
  const std::string shown =
      f[5] + (f[6] == "true" ? " (Monte/Sim.Anneal.)" : "");
  const auto both = [](const std::string& head, const std::string& subject) {
    return WalkLines{head + without_trailing_blanks(subject) + "\n",
                     head + subject + "\n"};
  };
  if (outcome == "not-found") return {" => File " + log + " not found!\n", ""};
  if (outcome == "no-control-file") {
    return both(" => PCR file not found in: ",
                log.size() < 50 ? padded(log, 50) : log);
  }
  if (outcome == "bad-end")
    return both(" => Bad end for file: ", field150(f[5]));
  if (outcome == "no-cpu-time" || outcome == "bad-cpu-time") {
    return both(" => No CPU calculation for: ",
                field150("Normal end for " + shown));
  }
  if (outcome != "summarised") {
    problem = "an examined row of outcome " + outcome;
    return {};
  }
  const std::string head =
      " => " + padded("Normal end for " + shown, 50).substr(0, 50) + "> CPU:";
  std::string line = res_line;
  if (!line.empty()) line.pop_back();
  if (!line.starts_with(head))
    problem = "the result line does not begin with " + head;
  // The summary fills columns 1-68 of PCRFILE; the factor's label follows
  // its last non-blank, so it begins in column 73 of the line or before.
  if (f[8].empty()) {
    if (!trimmed_both(line.substr(std::min<size_t>(72, line.size()))).empty()) {
      problem = "a factor the row lacks";
    }
  } else {
    const std::string label = "> " + f[8] + ":";
    const size_t at = line.rfind(label, 72);
    if (at == std::string::npos || at < head.size() || line[at - 1] == ' ' ||
        trimmed_both(line.substr(at + label.size())) != f[9]) {
      problem = "the factor is not " + f[8] + " '" + f[9] + "'";
    }
  }
  return {"", res_line};
}

// The factor's number is its text's first value; the model's factor texts
// begin with a decimal, or hold none.
void expect_factor_number(const std::vector<std::string>& f) {
  const std::string first = f[9].substr(0, f[9].find_first_of(" \t,/"));
  char* end = nullptr;
  const float value = std::strtof(first.c_str(), &end);
  const bool number = !first.empty() && *end == '\0';
  EXPECT_EQ(!f[10].empty(), number) << "factor_value '" << f[9] << "'";
  if (number && !f[10].empty()) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(std::strtof(f[10].c_str(), nullptr)),
              std::bit_cast<std::uint32_t>(value))
        << f[10] << " for '" << f[9] << "'";
  }
}

// ---- Directories -----------------------------------------------------

struct Entry {
  std::string name;    // the *.log name in the directory
  std::string listed;  // what its ls -l line ends with: name or link target
  int log = -1;        // the log that `listed` leads to
};

class ModelRound : public ScratchTest, public testing::WithParamInterface<int> {
 protected:
  ModelRound() : ScratchTest("varnaby-model") {}

  // Writes the entries and their logs; returns them in listing order.
  std::vector<Entry> write_directory(Dice& d) {
    // A quarter of the rounds decide which examined entries fail so that
    // the failure percentage is exactly 20 (no warning) or just above it.
    const bool at_threshold = d.chance(0.25);
    const bool long_listing = GetParam() >= kRounds;
    const int count =
        long_listing
            ? (at_threshold ? 7 + 5 * d.between(99, 258) : d.between(501, 1300))
            : (at_threshold ? 7 + 5 * d.between(1, 4) : d.between(8, 30));
    int leading = d.chance(0.75) ? 5 : d.between(3, 7);
    int trailing = d.chance(0.75) ? 2 : d.between(1, 3);
    leading = std::min(leading, count);
    trailing = std::min(trailing, count - leading);
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
      // Names that sort first and last, and the rest between them. A name
      // longer than 50 characters is taken whole like any other.
      const char first = i < leading ? 'a'
                         : i >= count - trailing
                             ? 'z'
                             : static_cast<char>('b' + d.between(0, 23));
      const bool too_long = !at_threshold && d.chance(0.06);
      std::string name;
      do {
        name = first + (too_long ? d.stem(50, 57) : d.stem(2, 10)) + ".log";
      } while (!names.insert(name).second);
    }
    std::vector<bool> failing(static_cast<size_t>(count));
    if (at_threshold) {
      std::vector<int> examined;
      for (int i = 5; i <= count - 3; ++i) examined.push_back(i);
      const int failures =
          static_cast<int>(examined.size()) / 5 + (d.chance(0.5) ? 1 : 0);
      for (int f = 0; f < failures; ++f) {
        const int pick = d.between(f, static_cast<int>(examined.size()) - 1);
        std::swap(examined[static_cast<size_t>(f)],
                  examined[static_cast<size_t>(pick)]);
        failing[static_cast<size_t>(examined[static_cast<size_t>(f)])] = true;
      }
    } else {
      for (size_t i = 0; i < failing.size(); ++i) failing[i] = d.chance(0.35);
    }
    std::vector<Entry> entries;
    for (const std::string& name : names) {  // in listing order
      entries.push_back(place_entry(d, name, entries, failing[entries.size()]));
    }
    return entries;
  }

  Entry place_entry(Dice& d, const std::string& name,
                    const std::vector<Entry>& earlier, bool failing) {
    const int kind = d.between(0, 99);
    if (failing &&
        kind < 25) {  // a link that leads nowhere; ls shows its target
      const std::string target =
          d.chance(0.2) ? "void/" + d.stem(50, 56)
                        : d.one_of({"void/", ""}) + d.stem(3, 12) + ".gone";
      fs::create_symlink(target, work_ / name);
      return {name, target, -1};
    }
    if (kind < 75) return regular(d, name, failing);
    if (kind < 87) {  // a link to a log outside the listing
      fs::create_directories(work_ / "runs");
      const std::string target = "runs/" + d.stem(3, 12) + ".dat";
      logs_.push_back(any_log(d, failing));
      write_file(work_ / target, logs_.back().bytes);
      fs::create_symlink(target, work_ / name);
      return {name, target, static_cast<int>(logs_.size()) - 1};
    }
    // A link to another listed log, which is scanned twice.
    std::vector<int> others;
    for (size_t i = 0; i < earlier.size(); ++i) {
      const Entry& other = earlier[i];
      if (other.name == other.listed && other.log >= 0 &&
          fails(logs_[static_cast<size_t>(other.log)]) == failing) {
        others.push_back(static_cast<int>(i));
      }
    }
    if (others.empty()) return regular(d, name, failing);
    const Entry& other = earlier[static_cast<size_t>(d.one_of(others))];
    fs::create_symlink(other.name, work_ / name);
    return {name, other.name, other.log};
  }

  Entry regular(Dice& d, const std::string& name, bool failing) {
    logs_.push_back(any_log(d, failing));
    write_file(work_ / name, logs_.back().bytes);
    return {name, name, static_cast<int>(logs_.size()) - 1};
  }

  void expect_rows_agree(const std::vector<Entry>& entries,
                         const std::string& plain_out,
                         const std::string& plain_err);

  // The size and time of the file the listed name leads to; none when it
  // leads nowhere.
  void expect_status_columns(const std::vector<std::string>& f,
                             const Entry& e) {
    if (e.log < 0) {
      EXPECT_EQ(f[11] + f[12], "");
      return;
    }
    EXPECT_EQ(f[12],
              std::to_string(logs_[static_cast<size_t>(e.log)].bytes.size()));
    struct stat status;
    ASSERT_EQ(stat((work_ / e.listed).c_str(), &status), 0);
    std::tm parts;
    ASSERT_NE(gmtime_r(&status.st_mtim.tv_sec, &parts), nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    EXPECT_EQ(f[11], text);
  }

  std::vector<Log> logs_;
};

TEST_P(ModelRound, SummaryFollowsFromTheGeneratedLogs) {
  Dice d(kSeed ^ (std::uint64_t{0x9E3779B97F4A7C15} *
                  static_cast<std::uint64_t>(GetParam() + 1)));
  const std::vector<Entry> entries = write_directory(d);

  ExpectedRun want;
  want.listing_lines = static_cast<int>(entries.size());
  // The first five and the last two lines are left out, each named by
  // what its line ends with.
  for (int k = 1; k <= want.listing_lines; ++k) {
    if (k >= 6 && k <= want.listing_lines - 2) continue;
    if (!want.left_out.empty()) want.left_out += ' ';
    want.left_out += entries[static_cast<size_t>(k - 1)].listed;
  }
  std::string stories;
  std::string warnings;
  for (int k = 6; k <= want.listing_lines - 2; ++k) {
    const Entry& e = entries[static_cast<size_t>(k - 1)];
    std::string filelog = e.listed;
    if (filelog.size() < 50) filelog.resize(50, ' ');
    stories += "  entry " + std::to_string(k) + " " + e.name + " -> " +
               e.listed + ": ";
    if (e.log < 0) {
      want.walk.out +=
          " => File " + without_trailing_blanks(filelog) + " not found!\n";
      ++want.failures;
      stories += "missing\n";
      continue;
    }
    const Log& log = logs_[static_cast<size_t>(e.log)];
    stories += log.story + "\n";
    std::string head;
    std::string text = log.pcrfile;
    switch (log.result) {
      case Result::summarised:
        want.walk.log_res += " => " + log.pcrfile + "\n";
        want.cpu_seconds = want.cpu_seconds + log.seconds;
        continue;
      case Result::bad_cpu:
        warnings += "varnaby: warning: " + e.listed +
                    ": CPU time is not a number (" +
                    std::to_string(log.cpu_failure) + ": " +
                    kFailureMessages.at(log.cpu_failure) +
                    "); counted as no CPU time\n";
        [[fallthrough]];
      case Result::no_cpu:
        head = " => No CPU calculation for: ";
        break;
      case Result::bad_end:
        head = " => Bad end for file: ";
        ++want.failures;
        break;
      case Result::no_control:
        head = " => PCR file not found in: ";
        text = filelog;
        ++want.failures;
        break;
    }
    want.walk.log_res += head + text + "\n";
    want.walk.out += head + without_trailing_blanks(text) + "\n";
  }

  const Outcome o = run_program(work_, root_, {.arguments = {"--keep-going"}});

  EXPECT_EQ(o.exit_status, 0) << "stderr:\n" << o.err;
  EXPECT_EQ(o.err, warnings + want.unexamined_note());
  expect_written(want, o.out, "\nexamined:\n" + stories);
  if (HasFailure()) return;
  expect_rows_agree(entries, o.out, warnings + want.unexamined_note());
}

// The rows of --csv and --json give the same walk as the plain run: its
// log.res and screen lines, its totals and its warning, the same standard
// error, and leave log.res and list_log as the plain run did.
void ModelRound::expect_rows_agree(const std::vector<Entry>& entries,
                                   const std::string& plain_out,
                                   const std::string& plain_err) {
  const std::string plain_res = read_file(work_ / "log.res");
  const std::string plain_listing = read_file(work_ / "list_log");
  const Outcome csv =
      run_program(work_, root_, {.arguments = {"--keep-going", "--csv"}});
  EXPECT_EQ(csv.exit_status, 0) << csv.err;
  EXPECT_EQ(csv.err, plain_err);
  EXPECT_EQ(read_file(work_ / "log.res"), plain_res);
  EXPECT_EQ(read_file(work_ / "list_log"), plain_listing);
  const Outcome json =
      run_program(work_, root_, {.arguments = {"--json", "--keep-going"}});
  EXPECT_EQ(json.exit_status, 0) << json.err;
  EXPECT_EQ(read_file(work_ / "log.res"), plain_res);

  std::vector<std::vector<std::string>> rows = csv_rows(csv.out);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(),
            (std::vector<std::string>{"directory", "entry", "log", "examined",
                                      "outcome", "control_file", "stochastic",
                                      "cpu_seconds", "factor", "factor_value",
                                      "factor_number", "modified", "size"}));
  rows.erase(rows.begin());
  ASSERT_EQ(rows.size(), entries.size());
  const std::vector<std::string> json_lines = lines_of(json.out);
  ASSERT_EQ(json_lines.size(), rows.size());

  // The walk lines of log.res, in order, between the header and the totals.
  std::vector<std::string> res_lines;
  for (size_t at = 0, n = 0; at < plain_res.size(); ++n) {
    const size_t end = plain_res.find('\n', at) + 1;
    if (n >= 7) res_lines.push_back(plain_res.substr(at, end - at));
    at = end;
  }
  res_lines.resize(res_lines.size() - 2);  // the totals

  const int lines = static_cast<int>(entries.size());
  ExpectedRun from_rows;
  from_rows.listing_lines = lines;
  size_t next_res = 0;
  for (int k = 1; k <= lines; ++k) {
    const std::vector<std::string>& f = rows[static_cast<size_t>(k - 1)];
    const Entry& e = entries[static_cast<size_t>(k - 1)];
    SCOPED_TRACE("entry " + std::to_string(k) + " " + e.name);
    ASSERT_EQ(f.size(), 13u);
    EXPECT_EQ(json_lines[static_cast<size_t>(k - 1)], json_of(f));
    EXPECT_EQ(f[0], ".");
    EXPECT_EQ(f[1], std::to_string(k));
    EXPECT_EQ(f[2], e.listed);
    const bool examined = k >= 6 && k <= lines - 2;
    EXPECT_EQ(f[3], examined ? "true" : "false");
    if (!examined) {
      EXPECT_EQ(f[4], "not-examined");
      EXPECT_EQ(f[11] + f[12], "");
      continue;
    }
    expect_status_columns(f, e);
    expect_factor_number(f);
    // The CPU seconds are the 4-byte value added to the total.
    float seconds = 0.0f;
    if (!f[7].empty()) seconds = std::strtof(f[7].c_str(), nullptr);
    if (e.log >= 0) {
      const Log& log = logs_[static_cast<size_t>(e.log)];
      EXPECT_EQ(f[4] == "bad-cpu-time", log.result == Result::bad_cpu) << f[4];
      const float model = log.seconds;
      EXPECT_TRUE(std::bit_cast<std::uint32_t>(seconds) ==
                      std::bit_cast<std::uint32_t>(model) ||
                  (std::isnan(seconds) && std::isnan(model)))
          << "cpu_seconds " << f[7];
    }
    from_rows.cpu_seconds = from_rows.cpu_seconds + seconds;
    if (f[4] == "bad-end" || f[4] == "no-control-file" || f[4] == "not-found") {
      ++from_rows.failures;
    }
    const std::string res_line =
        f[4] == "not-found" || next_res >= res_lines.size()
            ? ""
            : res_lines[next_res];
    std::string problem;
    const WalkLines walk = walk_of_row(f, res_line, problem);
    EXPECT_EQ(problem, "") << res_line;
    if (!walk.log_res.empty()) ++next_res;
    from_rows.walk += walk;
  }
  EXPECT_EQ(next_res, res_lines.size());
  EXPECT_EQ(first_difference(from_rows.standard_output(), plain_out), "");
  EXPECT_EQ(first_difference(from_rows.log_res(), plain_res), "");
}

// A random directory whose run ends early, at the report of the first
// examined log whose CPU field holds no number (one such log is planted),
// keeps the list_log and log.res it had, or still has none, and nothing
// written aside is left.
TEST_P(ModelRound, AnEarlyEndKeepsTheEarlierFiles) {
  Dice d(kSeed ^ 0x6561726c79 ^
         (std::uint64_t{0x9E3779B97F4A7C15} *
          static_cast<std::uint64_t>(GetParam() + 1)));
  const std::vector<Entry> entries = write_directory(d);
  const int lines = static_cast<int>(entries.size());
  std::vector<int> found;  // examined entries that lead to a log
  for (int k = 6; k <= lines - 2; ++k) {
    if (entries[static_cast<size_t>(k - 1)].log >= 0) found.push_back(k);
  }
  if (found.empty()) GTEST_SKIP() << "no examined log to plant in";
  const Entry& planted = entries[static_cast<size_t>(d.one_of(found) - 1)];
  logs_[static_cast<size_t>(planted.log)] = log_with_bad_cpu_time(d);
  write_file(work_ / planted.listed,
             logs_[static_cast<size_t>(planted.log)].bytes);
  int status = 0;  // the report of the first examined log that fails
  for (int k = 6; k <= lines - 2 && status == 0; ++k) {
    const Entry& e = entries[static_cast<size_t>(k - 1)];
    if (e.log >= 0 &&
        logs_[static_cast<size_t>(e.log)].result == Result::bad_cpu) {
      status = logs_[static_cast<size_t>(e.log)].cpu_failure;
    }
  }
  const auto earlier = [&d](const char* what) -> std::optional<std::string> {
    if (d.chance(0.3)) return std::nullopt;
    return std::string(what) + " of an earlier run, " + d.digits(12) + "\n";
  };
  write_earlier_files(earlier("log.res"), earlier("list_log"));

  const Outcome o = run_program(work_, root_, {});
  EXPECT_EQ(o.exit_status, status) << "stderr:\n" << o.err;
  expect_earlier_files(" (planted in " + planted.name + ")");
}

INSTANTIATE_TEST_SUITE_P(Seeded, ModelRound,
                         testing::Range(0, kRounds + kLongRounds),
                         // Not `info`: the macro's own parameter has that name.
                         [](const auto& round) {
                           return "round_" + std::to_string(round.param);
                         });

}  // namespace
}  // namespace e2e
