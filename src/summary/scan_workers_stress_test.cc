// The scanning workers' queue driven hard: many small logs of every
// outcome, a walk that stalls, names that change kind or vanish under the
// workers, descriptors that run out, and a walk that stops them in the
// middle, as a report does. Run under ThreadSanitizer in CI, where a race
// or a lost wake-up shows as a report or a test that never ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "records/testing/scratch_files.h"
#include "summary/scan_workers.h"

namespace summary {
namespace {

namespace fs = std::filesystem;

constexpr int kLogs = 300;
constexpr int kRounds = 40;

// What log k holds, by k: the outcome its scan must give when a worker
// scanned it.
enum class Kind { summarised, bad_end, bad_cpu, changing };

Kind kind_of(int k) {
  switch (k % 7) {
    case 3:
      return Kind::bad_end;
    case 5:
      return Kind::bad_cpu;
    case 6:
      return Kind::changing;
    default:
      return Kind::summarised;
  }
}

std::string log_text(int k) {
  const std::string control = "Control file *.pcr: run" + std::to_string(k);
  switch (kind_of(k)) {
    case Kind::bad_end:
      return control + "\n => Cycle: 1\n";
    case Kind::bad_cpu:
      return control + "\n Normal end\nCPU Time: ******\n";
    case Kind::summarised:
    case Kind::changing:
      break;
  }
  return control + "\n => Rp: 4.0  Chi2: 1.5\n Normal end\nCPU Time: " +
         std::to_string(k) + ".5\n";
}

class ScanWorkersStressTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = records::make_scratch_dir("scan_workers_stress",
                                     fs::temp_directory_path());
    ASSERT_FALSE(dir_.empty());
    for (int k = 0; k < kLogs; ++k) write_log(k, name_of(k));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string name_of(int k) const {
    return (dir_ / ("m" + std::to_string(k) + ".log")).string();
  }

  void write_log(int k, const std::string& name) const {
    std::ofstream(name, std::ios::binary) << log_text(k);
  }

  // Puts a log, a FIFO or nothing in place of log k, as another program
  // would.
  void change_kind(int k, int round) const {
    const std::string name = name_of(k);
    const std::string made = name + ".new";
    std::error_code ignored;
    switch (round % 3) {
      case 0:
        write_log(k, made);
        ::rename(made.c_str(), name.c_str());
        break;
      case 1:
        fs::remove(made, ignored);
        if (::mkfifo(made.c_str(), 0600) == 0) {
          ::rename(made.c_str(), name.c_str());
        }
        break;
      case 2:
        fs::remove(name, ignored);
        break;
    }
  }

  fs::path dir_;
};

// Every other log is queued as the listing showing a regular file, which
// a worker opens without looking at its name first.
bool listed_regular(int k) { return k % 2 == 0; }

// A slot a worker scanned holds what its log gives; one it left is the
// walk's to meet, which only a log that changes may be.
void check_slot(const ScanWorkers::Slot& slot, int k) {
  const LogOutcome& outcome = slot.scan.outcome;
  ASSERT_EQ(outcome.entry, k);
  if (slot.left_to_walk) {
    // A log that stays a regular file is scanned, unless a descriptor was
    // missing: then its open was refused, with its status taken only when
    // the listing did not show it.
    EXPECT_TRUE(kind_of(k) == Kind::changing || slot.refused) << k;
    if (slot.refused && kind_of(k) != Kind::changing) {
      EXPECT_NE(slot.status_taken, listed_regular(k)) << k;
    }
    return;
  }
  EXPECT_TRUE(outcome.has_file_status);
  // A log replaced between its open and its status is linked by no name:
  // it is not stepped back on (report 23), as in the walk.
  if (kind_of(k) == Kind::changing && slot.scan.step_back_failed) {
    EXPECT_EQ(slot.scan.step_back_errno, ESPIPE);
    return;
  }
  EXPECT_FALSE(slot.scan.step_back_failed);
  EXPECT_FALSE(slot.scan.close_failed);
  switch (kind_of(k)) {
    case Kind::summarised:
    case Kind::changing:
      EXPECT_EQ(outcome.kind, OutcomeKind::summarised) << k;
      EXPECT_TRUE(slot.scan.adds_cpu);
      EXPECT_EQ(slot.scan.cpu_time, static_cast<float>(k) + 0.5f);
      EXPECT_EQ(outcome.factor, FactorKind::chi2);
      break;
    case Kind::bad_end:
      EXPECT_EQ(outcome.kind, OutcomeKind::bad_end) << k;
      break;
    case Kind::bad_cpu:
      EXPECT_EQ(outcome.kind, OutcomeKind::bad_cpu_time) << k;
      EXPECT_EQ(slot.scan.cpu_error, frame::ErrorNumber::list_directed_syntax);
      break;
  }
}

TEST_F(ScanWorkersStressTest, ResultsComeInOrderUnderChange) {
  const int free_before = records::lowest_free_descriptor();
  std::atomic<bool> changing{true};
  std::thread changer([&] {
    for (int round = 0; changing.load(); ++round) {
      for (int k = 6; k < kLogs; k += 7) change_kind(k, round + k);
    }
  });
  unsigned seed = 1;
  const auto chance = [&seed](int in) { return ::rand_r(&seed) % in == 0; };
  std::vector<int> spare;
  for (int round = 0; round < kRounds; ++round) {
    // Descriptors that run out: the workers' opens fail for a while, and
    // they leave those logs to the walk.
    const bool starved = round % 5 == 3;
    if (starved) {
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        spare.push_back(fd);
      }
    }
    std::unique_ptr<ScanWorkers> workers = ScanWorkers::start(1 + round % 4);
    ASSERT_NE(workers, nullptr);
    // A report stops the walk at a log of its own; some rounds run whole.
    const int report_at = round % 3 == 0 ? kLogs : 1 + ::rand_r(&seed) % kLogs;
    int queued = 0;
    for (int k = 0; k < report_at; ++k) {
      if (workers->worth_queuing() || chance(3)) {
        for (; queued < kLogs && workers->has_room(); ++queued) {
          workers->queue(queued, name_of(queued), listed_regular(queued));
        }
        workers->publish();
      }
      ASSERT_EQ(workers->oldest_entry(), k);
      // A walk that stalls now and then, so that the workers fill every
      // slot and sleep.
      if (chance(40)) ::usleep(static_cast<unsigned>(::rand_r(&seed) % 500));
      check_slot(workers->wait_for_oldest(), k);
      workers->give_back_oldest();
      if (starved && k == report_at / 2) {
        for (const int fd : spare) ::close(fd);
        spare.clear();
      }
    }
    workers->stop();
    EXPECT_FALSE(workers->has_room());
    workers.reset();
    for (const int fd : spare) ::close(fd);
    spare.clear();
  }
  changing.store(false);
  changer.join();
  EXPECT_EQ(records::lowest_free_descriptor(), free_before);
}

}  // namespace
}  // namespace summary
