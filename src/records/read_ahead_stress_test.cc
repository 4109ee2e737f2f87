// The hand-over between the walk and the read-ahead thread, driven hard:
// many small logs, a walk that stalls, skips names and forgets what was
// found, names that change kind under the thread, and descriptors that run
// out. Run under ThreadSanitizer in CI, where a race or a lost wake-up
// shows as a report or a test that never ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "records/path_name.h"
#include "records/read_ahead.h"
#include "records/testing/scratch_files.h"

namespace records {
namespace {

namespace fs = std::filesystem;

constexpr int kLogs = 200;
constexpr int kRounds = 200;
// One name in this many changes kind under the thread.
constexpr int kChangingEvery = 5;

class ReadAheadStressTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir("read_ahead_stress", fs::temp_directory_path());
    ASSERT_FALSE(dir_.empty());
    for (int k = 0; k < kLogs; ++k) write_log(name_of(k));
    fs::create_directory(dir_ / "a directory");
    can_make_devices_ = ::geteuid() == 0;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string name_of(int k) const {
    std::string name = "m";
    name += std::to_string(k);
    name += ".log";
    return (dir_ / name).string();
  }

  void write_log(const std::string& name) const {
    std::ofstream(name, std::ios::binary) << "Control file *.pcr: a\n";
  }

  // Puts a file of kind `round % 4` in place of `name`, by a rename, as
  // another program would: a log, a FIFO, a directory link, a device link.
  void change_kind(const std::string& name, int round) const {
    const std::string made = name + ".new";
    std::error_code ignored;
    fs::remove(made, ignored);
    switch (round % 4) {
      case 0:
        write_log(made);
        break;
      case 1:
        if (::mkfifo(made.c_str(), 0600) != 0) return;
        break;
      case 2:
        fs::create_symlink(dir_ / "a directory", made, ignored);
        break;
      case 3:
        if (can_make_devices_) {
          if (::mknod(made.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
            return;
          }
        } else {
          write_log(made);
        }
        break;
    }
    ::rename(made.c_str(), name.c_str());
  }

  fs::path dir_;
  bool can_make_devices_ = false;
};

// Takes what the read-ahead opened for `name`: when it hands a descriptor
// over, that is open on a regular file, the one its status tells.
void take_and_check(const std::string& name) {
  PathName path;
  ASSERT_FALSE(path.resolve(name).failed());
  FoundAhead found;
  if (!take_found_ahead(path, found)) return;
  struct stat now;
  ASSERT_EQ(::fstat(found.fd, &now), 0);
  EXPECT_TRUE(S_ISREG(now.st_mode)) << name;
  EXPECT_EQ(now.st_dev, found.status.st_dev);
  EXPECT_EQ(now.st_ino, found.status.st_ino);
  ::close(found.fd);
}

TEST_F(ReadAheadStressTest, HandsOverOnlyRegularFilesUnderChange) {
  // The first bytes asked for set up the submission ring, whose descriptor
  // is held for the rest of the process.
  ASSERT_EQ(read_ahead_file(name_of(1), true), AheadStatus::taken);
  take_and_check(name_of(1));
  const int free_before = lowest_free_descriptor();
  std::atomic<bool> changing{true};
  std::thread changer([&] {
    for (int round = 0; changing.load(); ++round) {
      for (int k = 0; k < kLogs; k += kChangingEvery) {
        change_kind(name_of(k), round + k);
      }
    }
  });
  unsigned seed = 1;
  const auto chance = [&seed](int in) { return ::rand_r(&seed) % in == 0; };
  std::vector<int> spare;
  for (int round = 0; round < kRounds; ++round) {
    // Descriptors that run out: the thread's opens fail for a while, and
    // it leaves those names to the walk.
    if (round % 10 == 5) {
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        spare.push_back(fd);
      }
    } else if (round % 10 == 7) {
      for (const int fd : spare) ::close(fd);
      spare.clear();
    }
    int handed = 0;
    for (int k = 0; k < kLogs; ++k) {
      // Hand over up to the window, as the walk does.
      for (; handed < kLogs; ++handed) {
        const AheadStatus status =
            read_ahead_file(name_of(handed), round % 2 == 0);
        ASSERT_NE(status, AheadStatus::unavailable);
        if (status == AheadStatus::full) break;
      }
      if (chance(7)) continue;  // passed over: given up by the next take
      if (chance(50)) {
        forget_read_ahead();
        continue;
      }
      // A walk that stalls now and then, so that the thread sleeps.
      if (chance(20)) ::usleep(static_cast<unsigned>(::rand_r(&seed) % 300));
      take_and_check(name_of(k));
    }
    forget_read_ahead();
  }
  for (const int fd : spare) ::close(fd);
  changing.store(false);
  changer.join();
  EXPECT_EQ(lowest_free_descriptor(), free_before);
  // Stopped, the thread is joined; nothing is taken from then on.
  EXPECT_TRUE(stop_read_ahead());
  EXPECT_EQ(read_ahead_file(name_of(0), false), AheadStatus::unavailable);
}

}  // namespace
}  // namespace records
