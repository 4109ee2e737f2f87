// scratch_test.h - a test fixture that runs in a scratch directory.
//
// Every end-to-end test starts from a fresh root of its own under the temp
// directory, with an empty run/ inside it for the program to run in, and
// removes it again at the end (program_run.h). What the program wrote there
// is compared with what the expected run says (summary_lines.h).
#ifndef VARNABY_TESTS_E2E_SCRATCH_TEST_H_
#define VARNABY_TESTS_E2E_SCRATCH_TEST_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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
  // `want` says the run writes; `context` follows a difference.
  void expect_written(const ExpectedRun& want, std::string_view out,
                      std::string_view context = {}) {
    const std::string out_diff = first_difference(want.standard_output(), out);
    EXPECT_TRUE(out_diff.empty()) << "standard output: " << out_diff << context;
    const std::string res_diff =
        first_difference(want.log_res(), read_file(work_ / "log.res"));
    EXPECT_TRUE(res_diff.empty()) << "log.res: " << res_diff << context;
  }

  // Standard error `err` counts the listed logs that `want` leaves
  // unexamined, in one line, or holds no such line.
  void expect_unexamined_note(const ExpectedRun& want, std::string_view err,
                              std::string_view context = {}) {
    EXPECT_EQ(unexamined_notes(err), want.unexamined_note()) << "stderr:\n"
                                                             << err << context;
  }

  fs::path root_;
  fs::path work_;  // root_/run

 private:
  std::string prefix_;
};

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_SCRATCH_TEST_H_
