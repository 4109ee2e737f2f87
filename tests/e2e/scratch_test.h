// scratch_test.h - a test fixture that runs in a scratch directory.
//
// Every end-to-end test starts from a fresh root of its own under the temp
// directory, with an empty run/ inside it for the program to run in, and
// removes it again at the end (program_run.h).
#ifndef VARNABY_TESTS_E2E_SCRATCH_TEST_H_
#define VARNABY_TESTS_E2E_SCRATCH_TEST_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "program_run.h"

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

  fs::path root_;
  fs::path work_;  // root_/run

 private:
  std::string prefix_;
};

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_SCRATCH_TEST_H_
