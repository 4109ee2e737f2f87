// End-to-end runs over directories of enough logs that the next ones are
// found and opened ahead of the walk: what the run writes is what the
// walk finds when it gets to each log, however the logs changed while it
// waited, and however few descriptors the program may hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "case_inputs.h"
#include "fifo_log.h"
#include "frame/testing/case_name.h"
#include "process_view.h"
#include "program_run.h"
#include "scratch_test.h"
#include "summary_lines.h"

namespace e2e {
namespace {

// Long enough for a loaded machine; a run takes a few milliseconds.
constexpr std::chrono::seconds kRunLimit{20};

// Logs examined: well over what is read ahead at once, and over the
// fewest for which the program reads ahead at all.
constexpr int kLogs = 120;

constexpr std::string_view kCpu = "     0.25 seconds";
constexpr float kLogSeconds = 0.25f;

// Wide enough for the largest directory below, so that the names sort as
// their numbers do.
std::string log_name(int k) { return numbered("m%04d.log", k); }

std::string stem_of(int k) { return "run" + std::to_string(k); }

class ReadAheadRun : public ScratchTest {
 protected:
  ReadAheadRun() : ScratchTest("varnaby-read-ahead") {}

  // a1..a5 and z1, z2 (never examined) around m0001..m0120 (or as many
  // as `count`), normal runs of 0.25 seconds each.
  void make_logs(int count = kLogs) {
    add_fillers_around(work_);
    for (int k = 1; k <= count; ++k) {
      write_file(work_ / log_name(k), normal_log(stem_of(k), kCpu));
    }
  }

  static WalkLines summarised_log(int k) {
    return summarised(stem_of(k) + ".pcr", kCpu, kNormalLogFactor);
  }

  static ExpectedRun expected(const WalkLines& walk, int failures,
                              float cpu_seconds, int count = kLogs) {
    ExpectedRun run;
    run.listing_lines = count + 7;
    run.failures = failures;
    run.cpu_seconds = cpu_seconds;
    run.walk = walk;
    run.left_out = kFillerNames;
    return run;
  }

  // Puts a link to no file, "missingK", in place of each log k of
  // `missing`.
  void make_missing(const std::vector<int>& missing) const {
    for (const int k : missing) {
      fs::remove(work_ / log_name(k));
      fs::create_symlink("missing" + std::to_string(k), work_ / log_name(k));
    }
  }

  // The run over `count` logs of which those of `missing` are not found.
  static ExpectedRun expected_with_missing(const std::vector<int>& missing,
                                           int count = kLogs) {
    WalkLines walk;
    float seconds = 0.0f;
    for (int k = 1; k <= count; ++k) {
      if (std::find(missing.begin(), missing.end(), k) != missing.end()) {
        walk += not_found("missing" + std::to_string(k));
      } else {
        walk += summarised_log(k);
        seconds += kLogSeconds;
      }
    }
    return expected(walk, static_cast<int>(missing.size()), seconds, count);
  }

  void expect_run(const Outcome& o, const ExpectedRun& want) {
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.exit_status, 0) << o.err;
    EXPECT_EQ(o.err, want.unexamined_note());
    expect_written(want, o.out);
  }
};

// The walk waits on a FIFO log; meanwhile a later log goes, another is
// replaced, and a third, a dangling link, gets its target. Each is read as
// it is when the walk gets there, not as it was before the wait.
TEST_F(ReadAheadRun, LogsChangedWhileTheWalkWaitsAreTakenAsTheyAreThen) {
  make_logs();
  const int kFifo = 10, kGone = 14, kReplaced = 20, kLate = 30;
  fs::remove(work_ / log_name(kFifo));
  FifoLog fifo(work_ / log_name(kFifo));
  ASSERT_TRUE(fifo.ready()) << std::strerror(errno);
  ASSERT_TRUE(fifo.write_log(kPipedLog));
  fs::remove(work_ / log_name(kLate));
  fs::create_symlink("t030.log", work_ / log_name(kLate));

  const StartedProgram program = start_program(work_, root_, {});
  ASSERT_GT(program.pid, 0);
  wait_until(program.pid, kRunLimit,
             [&] { return holds_open(program.pid, fifo.path()); });
  fs::remove(work_ / log_name(kGone));
  write_file(work_ / "new.tmp", normal_log("replaced", kCpu));
  fs::rename(work_ / "new.tmp", work_ / log_name(kReplaced));
  write_file(work_ / "t030.log", normal_log("late", kCpu));
  fifo.let_go();
  const Outcome o = wait_for_program(program, kRunLimit);

  WalkLines walk;
  float seconds = 0.0f;
  for (int k = 1; k <= kLogs; ++k) {
    if (k == kFifo) {
      walk += no_cpu_time("first.pcr");
    } else if (k == kGone) {
      walk += not_found(log_name(k));
    } else {
      walk += k == kReplaced
                  ? summarised("replaced.pcr", kCpu, kNormalLogFactor)
              : k == kLate ? summarised("late.pcr", kCpu, kNormalLogFactor)
                           : summarised_log(k);
      seconds += kLogSeconds;
    }
  }
  expect_run(o, expected(walk, 1, seconds));
}

// Written out and dropped from the page cache, so that reading it waits
// for the disk (where the scratch directory is on one).
void drop_from_page_cache(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << file << ": " << std::strerror(errno);
  EXPECT_EQ(::fdatasync(fd), 0) << std::strerror(errno);
  EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ::close(fd);
}

// Logs read from the disk: the read-ahead asks for the coming logs' bytes,
// and the scanning workers give way to it at the first read that waits.
// Missing logs before and after that point are met as on a warm cache.
TEST_F(ReadAheadRun, LogsReadFromTheDiskGiveTheSameRun) {
  make_logs();
  for (int k = 1; k <= kLogs; ++k) {
    ASSERT_NO_FATAL_FAILURE(drop_from_page_cache(work_ / log_name(k)));
  }
  const std::vector<int> missing = {2, 40, 41, 110};
  make_missing(missing);
  const Outcome o = run_program(work_, root_, {});
  expect_run(o, expected_with_missing(missing));
}

// A disk that is cold for the first logs only: the workers pause for the
// read-ahead, then start again some thousand lines on. Missing logs before
// the pause, within it and after the new start are met as on a warm cache,
// and every log is written once, in its place.
TEST_F(ReadAheadRun, WorkersStartAgainAfterAColdPart) {
  constexpr int kCount = 1500;
  constexpr int kCold = 200;
  make_logs(kCount);
  for (int k = 1; k <= kCold; ++k) {
    ASSERT_NO_FATAL_FAILURE(drop_from_page_cache(work_ / log_name(k)));
  }
  const std::vector<int> missing = {20, 150, 600, 1200, 1450};
  make_missing(missing);
  const Outcome o = run_program(work_, root_, {});
  expect_run(o, expected_with_missing(missing, kCount));
}

struct DescriptorCase {
  const char* name;
  rlim_t limit;
  int held;  // left open by the parent, on top of 0, 1 and 2
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

const DescriptorCase kDescriptorCases[] = {
    // Too few to read ahead at all.
    {"low_limit", 24, 0},
    // Enough by the limit, but the parent left most of them taken: the
    // read-ahead's own would leave the walk none.
    {"limit_nearly_used_up", 300, 280},
};

class DescriptorRun : public ReadAheadRun,
                      public testing::WithParamInterface<DescriptorCase> {};

TEST_P(DescriptorRun, FewDescriptorsChangeNothing) {
  const DescriptorCase& c = GetParam();
  make_logs();
  // Missing logs too: the walk, not the read-ahead, meets them.
  const std::vector<int> missing = {7, 50, 51, 99};
  make_missing(missing);
  RunOptions options;
  options.descriptor_limit = c.limit;
  options.held_descriptors = c.held;
  const Outcome o = run_program(work_, root_, options);
  expect_run(o, expected_with_missing(missing));
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, DescriptorRun,
                         testing::ValuesIn(kDescriptorCases),
                         frame::CaseName());

}  // namespace
}  // namespace e2e
