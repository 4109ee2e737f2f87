#include "records/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "records/line_file.h"

namespace records {
namespace {

namespace fs = std::filesystem;

// The lowest free descriptor: what the next open gets.
int lowest_free_descriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

// Whether a read asked not to wait says so for a file just dropped from the
// page cache (an emulator may read it all the same). Asked of a file of its
// own, since the question may start reading it in.
bool tells_reads_that_would_wait() {
  std::string pattern =
      (fs::temp_directory_path() / "read_ahead_probe.XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  const std::string text(4096, 'x');
  bool tells = ::write(fd, text.data(), text.size()) ==
                   static_cast<ssize_t>(text.size()) &&
               ::fsync(fd) == 0 &&
               ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  if (tells) {
    char byte;
    iovec part{&byte, 1};
    tells = ::preadv2(fd, &part, 1, 0, RWF_NOWAIT) < 0 && errno == EAGAIN;
  }
  ::close(fd);
  ::unlink(pattern.c_str());
  return tells;
}

class ReadAheadTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "read_ahead_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (socket_ >= 0) ::close(socket_);
    fs::remove_all(dir_);
  }

  // Makes `name` in the test's directory as `kind` says.
  void make(const std::string& name, const std::string& kind) {
    const std::string file = (dir_ / name).string();
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (kind == "directory") {
      fs::create_directory(file);
    } else if (kind == "socket") {
      socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(file.size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
      ASSERT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address),
                       sizeof address),
                0);
    } else if (kind == "empty") {
      std::ofstream(file, std::ios::binary);
    } else if (kind == "log") {
      std::ofstream(file, std::ios::binary) << "Control file *.pcr: a\n";
    }
  }

  // Whether read_ahead_file(`name`) opened the file at `watched`, and
  // whether it closed what it opened.
  struct Seen {
    bool opened = false;
    bool closed = false;
  };
  Seen read_ahead_watching(const std::string& name,
                           const std::string& watched) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, (dir_ / watched).c_str(),
                                  IN_OPEN | IN_CLOSE),
              0);
    read_ahead_file(name);
    Seen seen;
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      seen.opened |= (event->mask & IN_OPEN) != 0;
      seen.closed |= (event->mask & IN_CLOSE) != 0;
      at += static_cast<ssize_t>(sizeof *event + event->len);
    }
    ::close(watch);
    return seen;
  }

  fs::path dir_;
  int socket_ = -1;
};

TEST_F(ReadAheadTest, OpensOnlyRegularFilesWithBytesAndClosesThem) {
  struct Case {
    const char* kind;
    bool opened;
  };
  // A FIFO without a writer would block an open for reading; a device or
  // a socket is never opened to be read ahead either.
  const Case cases[] = {
      {"log", true},    {"fifo", false},   {"directory", false},
      {"empty", false}, {"socket", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string name = std::string(c.kind) + ".log";
    make(name, c.kind);
    const int free_before = lowest_free_descriptor();
    const Seen seen = read_ahead_watching((dir_ / name).string(), name);
    EXPECT_EQ(seen.opened, c.opened);
    EXPECT_EQ(seen.closed, c.opened);
    EXPECT_EQ(lowest_free_descriptor(), free_before);
  }
}

TEST_F(ReadAheadTest, TakesTheNameAsTheWalkDoes) {
  make("a.log", "log");
  // Blanks around the name are dropped, as when the log is opened.
  EXPECT_TRUE(
      read_ahead_watching("  " + (dir_ / "a.log").string() + "   ", "a.log")
          .opened);
  // A name holding a NUL names another file: nothing is opened.
  const std::string cut = (dir_ / "a.log").string() + std::string(1, '\0');
  EXPECT_FALSE(read_ahead_watching(cut + "x", "a.log").opened);
  // No such file, or no name: nothing happens.
  const int free_before = lowest_free_descriptor();
  read_ahead_file((dir_ / "missing.log").string());
  read_ahead_file("   ");
  EXPECT_EQ(lowest_free_descriptor(), free_before);
}

// A log whose bytes were dropped from the page cache is read all the same,
// and the read is counted as one that waited for the disk.
TEST_F(ReadAheadTest, ReadsThatWaitForTheDiskAreCounted) {
  make("a.log", "log");
  const std::string file = (dir_ / "a.log").string();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fsync(fd), 0);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  // Asked without reading, which would bring the bytes back.
  const long page = ::sysconf(_SC_PAGESIZE);
  void* map =
      ::mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  unsigned char resident = 1;
  ASSERT_EQ(::mincore(map, static_cast<size_t>(page), &resident), 0);
  ::munmap(map, static_cast<size_t>(page));
  ::close(fd);
  const bool dropped = (resident & 1) == 0;
  if (!dropped) GTEST_SKIP() << "this file system keeps the bytes in memory";

  if (!tells_reads_that_would_wait()) {
    GTEST_SKIP() << "this system does not tell a read that would wait";
  }

  const int64_t before = reads_waited_for();
  open_line_file(kLogChannel, file, OpenMode::must_exist);
  FixedField<30> line;
  EXPECT_EQ(read_record(kLogChannel, line), ReadStatus::ok);
  EXPECT_EQ(line.piece(), "Control file *.pcr: a         ");
  close_line_file(kLogChannel);
  EXPECT_EQ(reads_waited_for(), before + 1);
}

}  // namespace
}  // namespace records
