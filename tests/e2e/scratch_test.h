// scratch_test.h - a test fixture that runs in a scratch directory.
//
// Every end-to-end test starts from a fresh root of its own under the temp
// directory, with an empty run/ inside it for the program to run in, and
// removes it again at the end (program_run.h). What the program wrote there
// is compared with what the expected run says (summary_lines.h).
#ifndef VARNABY_TESTS_E2E_SCRATCH_TEST_H_
#define VARNABY_TESTS_E2E_SCRATCH_TEST_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "program_run.h"
#include "report_shape.h"
#include "summary_lines.h"

namespace e2e {

class ScratchTest : public testing::Test {
 protected:
  // `prefix` names the root, so that a kept one shows which test made it.
  explicit ScratchTest(std::string_view prefix) : prefix_(prefix) {}

  void SetUp() override {
    root_ = make_scratch_root(prefix_);
    ASSERT_FALSE(root_.empty());
    work_ = root_ / "run";
  }

  void TearDown() override { remove_scratch_root(root_); }

  // Standard output `out` and run/log.res, byte for byte, against what
  // `want` says the run writes; `context` follows a difference. A run that
  // ends in a report leaves log.res and list_log as they were before it
  // (earlier_log_res_, earlier_list_log_).
  void expect_written(const ExpectedRun& want, std::string_view out,
                      std::string_view context = {}) {
    const std::string out_diff = first_difference(want.standard_output(), out);
    EXPECT_TRUE(out_diff.empty()) << "standard output: " << out_diff << context;
    if (want.ends_in_report) {
      expect_earlier_files(context);
      return;
    }
    const std::string res_diff =
        first_difference(want.log_res(), read_file(work_ / "log.res"));
    EXPECT_TRUE(res_diff.empty()) << "log.res: " << res_diff << context;
  }

  // log.res and list_log in `dir` as they were before a run that did not
  // complete, byte for byte, or still absent; and no file written aside
  // left under a name of its own.
  void expect_earlier_files(std::string_view context = {},
                            const fs::path& dir = {}) {
    const fs::path where = dir.empty() ? work_ : dir;
    const std::pair<const char*, const std::optional<std::string>*> files[] = {
        {"log.res", &earlier_log_res_}, {"list_log", &earlier_list_log_}};
    for (const auto& [name, earlier] : files) {
      if (earlier->has_value()) {
        EXPECT_EQ(first_difference(**earlier, read_file(where / name)), "")
            << name << " changed" << context;
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(where / name)))
            << name << " appeared" << context;
      }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(where)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with("log.res.") ||
                   name.starts_with("list_log."))
          << "left behind: " << name << context;
    }
  }

  // Writes the earlier files a run finds in run/: nullopt writes none.
  void write_earlier_files(std::optional<std::string> log_res,
                           std::optional<std::string> list_log) {
    earlier_log_res_ = std::move(log_res);
    earlier_list_log_ = std::move(list_log);
    if (earlier_log_res_) write_file(work_ / "log.res", *earlier_log_res_);
    if (earlier_list_log_) write_file(work_ / "list_log", *earlier_list_log_);
  }

  // Standard error `err` counts the listed logs that `want` leaves
  // unexamined, in one line, or holds no such line.
  // The names it gives are those of run/list_log's lines left out.
  void expect_unexamined_note(const ExpectedRun& want, std::string_view err,
                              std::string_view context = {}) {
    ExpectedRun named = want;
    named.left_out = left_out_names(read_file(work_ / "list_log"));
    EXPECT_EQ(unexamined_notes(err), named.unexamined_note()) << "stderr:\n"
                                                              << err << context;
  }

  fs::path root_;
  fs::path work_;  // root_/run
  // What run/log.res and run/list_log held before the run; nullopt: none.
  std::optional<std::string> earlier_log_res_;
  std::optional<std::string> earlier_list_log_;

 private:
  std::string prefix_;
};

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_SCRATCH_TEST_H_
