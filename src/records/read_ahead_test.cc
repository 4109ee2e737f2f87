#include "records/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "frame/report.h"
#include "frame/signal_reports.h"
#include "frame/testing/child_run.h"
#include "frame/testing/report_text.h"
#include "frame/testing/stack_overflow.h"
#include "frame/traceback.h"
#include "records/line_buffer.h"
#include "records/line_file.h"
#include "records/testing/scratch_files.h"

namespace records {
namespace {

namespace fs = std::filesystem;

// Whether the first page of the file open on `fd` is in the page cache,
// asked without reading it.
bool resident(int fd) {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* map =
      ::mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return true;
  unsigned char in_core = 1;
  const bool asked = ::mincore(map, static_cast<size_t>(page), &in_core) == 0;
  ::munmap(map, static_cast<size_t>(page));
  return !asked || (in_core & 1) != 0;
}

// Drops the bytes of the file at `file` from the page cache; false when
// the file system keeps them in memory all the same.
bool drop_from_cache(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const bool dropped = !resident(fd);
  ::close(fd);
  return dropped;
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
               drop_from_cache(pattern);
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
    // On a disk, not in memory: the tests drop files from the page cache.
    // A death test's child runs SetUp again but never TearDown, so its
    // directory goes inside the one of the test that started it.
    const char* parent = std::getenv(kParentDirVariable);
    dir_ = make_scratch_dir("read_ahead_test", parent != nullptr
                                                   ? fs::path(parent)
                                                   : fs::temp_directory_path());
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    ::unsetenv(kParentDirVariable);
    forget_read_ahead();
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
    } else if (kind == "directory link") {
      fs::create_directory(file + ".target");
      fs::create_symlink(file + ".target", file);
    } else if (kind == "device link") {
      // A null device of the test's own, so that nobody else opens it.
      ASSERT_EQ(
          ::mknod((file + ".target").c_str(), S_IFCHR | 0600, ::makedev(1, 3)),
          0);
      fs::create_symlink(file + ".target", file);
    }
  }

  std::string path_of(const std::string& name) const {
    return (dir_ / name).string();
  }

  // Hands `name` to the read-ahead and takes what it found, as the walk
  // does. Returns the descriptor it opened, or -1.
  int found_for(const std::string& name, bool fetch_bytes = false) {
    EXPECT_EQ(read_ahead_file(path_of(name), fetch_bytes), AheadStatus::taken);
    return take(name);
  }

  int take(const std::string& name) {
    PathName path;
    EXPECT_FALSE(path.resolve(path_of(name)).failed());
    FoundAhead found;
    if (!take_found_ahead(path, found)) return -1;
    EXPECT_TRUE(S_ISREG(found.status.st_mode));
    EXPECT_GE(found.fd, 0);
    return found.fd;
  }

  // Death tests of the "threadsafe" style start the test program again,
  // which runs the test from its start in the new process.
  void run_death_tests_in_new_processes() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(::setenv(kParentDirVariable, dir_.c_str(), 1), 0);
  }

  static constexpr char kParentDirVariable[] = "VARNABY_TEST_PARENT_DIR";
  fs::path dir_;
  int socket_ = -1;
};

// Whether the file at `watched` saw one of the inotify `events` (IN_OPEN,
// IN_ACCESS: a read) while `act` ran.
template <typename Act>
bool seen_while(const fs::path& watched, uint32_t events, Act act) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, watched.c_str(), events), 0);
  act();
  alignas(inotify_event) char seen[4096];
  const bool any = ::read(watch, seen, sizeof seen) > 0;
  ::close(watch);
  return any;
}

// Whether the read-ahead opened the file at `watched` while `act` ran.
template <typename Act>
bool opened_while(const fs::path& watched, Act act) {
  return seen_while(watched, IN_OPEN, act);
}

std::string read_all(int fd) {
  char bytes[256];
  const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
  return n > 0 ? std::string(bytes, static_cast<size_t>(n)) : std::string();
}

TEST_F(ReadAheadTest, OpensOnlyRegularFilesAndHandsThemOver) {
  struct Case {
    const char* kind;
    bool opened;
  };
  // A FIFO without a writer would block an open for reading; a device or
  // a socket is never opened ahead either, nor a directory.
  const Case cases[] = {
      {"log", true},        {"empty", true},   {"fifo", false},
      {"directory", false}, {"socket", false}, {"missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string name = std::string(c.kind) + ".log";
    make(name, c.kind);
    const int free_before = lowest_free_descriptor();
    int fd = -1;
    const auto watched = c.opened ? dir_ / name : dir_;
    EXPECT_EQ(opened_while(watched, [&] { fd = found_for(name); }), c.opened);
    EXPECT_EQ(fd >= 0, c.opened);
    if (fd < 0) {
      EXPECT_EQ(lowest_free_descriptor(), free_before);
      continue;
    }
    // Opened for reading and writing, as the walk opens a log.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_EQ(read_all(fd),
              std::string(c.kind) == "log" ? "Control file *.pcr: a\n" : "");
    ::close(fd);
  }
}

// What the hook puts in the place of the name it is given: the entry
// `g_replacement`, renamed over it, once.
std::string g_replacement;

void replace_name(const char* name) {
  if (g_replacement.empty()) return;
  EXPECT_EQ(::rename(g_replacement.c_str(), name), 0);
  g_replacement.clear();
}

// A log replaced by another kind of file while the thread goes from its
// look at the name to its opening: it reads nothing of the file that took
// its place and hands nothing over, so the walk looks at the name itself.
// (Opened it may be, for a moment: only the name's look comes before.)
TEST_F(ReadAheadTest, ANameReplacedAfterTheLookIsNeitherReadNorHandedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device";
  for (const char* kind : {"fifo", "directory link", "device link"}) {
    SCOPED_TRACE(kind);
    const std::string other = std::string("other ") + kind;
    make("a.log", "log");
    make(other, kind);
    // The file that would be read: the FIFO, or the link's target.
    const fs::path watched =
        path_of(other) + (std::string(kind) == "fifo" ? "" : ".target");
    g_replacement = path_of(other);
    set_read_ahead_hook_for_testing(replace_name);
    int fd = -1;
    EXPECT_FALSE(
        seen_while(watched, IN_ACCESS, [&] { fd = found_for("a.log"); }));
    set_read_ahead_hook_for_testing(nullptr);
    EXPECT_TRUE(g_replacement.empty());
    EXPECT_EQ(fd, -1);
    if (fd >= 0) ::close(fd);
    fs::remove(path_of("a.log"));
  }
}

// Replaces the name, then leaves the process no descriptor: the thread's
// open of the file it looked at fails.
rlimit g_descriptor_limit;

void replace_name_and_run_out_of_descriptors(const char* name) {
  replace_name(name);
  const rlimit none = {0, g_descriptor_limit.rlim_max};
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
}

// When the thread could not open a log, the walk looks at the name itself,
// as it is then: a directory link put there since is no log.
TEST_F(ReadAheadTest, AFailedOpenLeavesTheWalkToLookAgain) {
  make("a.log", "log");
  make("other", "directory link");
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &g_descriptor_limit), 0);
  g_replacement = path_of("other");
  set_read_ahead_hook_for_testing(replace_name_and_run_out_of_descriptors);
  ASSERT_EQ(read_ahead_file(path_of("a.log"), false), AheadStatus::taken);
  const bool exists = file_exists(path_of("a.log"));
  ::setrlimit(RLIMIT_NOFILE, &g_descriptor_limit);
  set_read_ahead_hook_for_testing(nullptr);
  EXPECT_TRUE(g_replacement.empty());
  EXPECT_FALSE(exists);
}

// Faults raised on the read-ahead thread, through its hook.
void write_to_unmapped_page(const char*) {
  void* page =
      ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
}

void overflow_the_stack(const char*) { frame::overflow_the_stack(); }
void abort_the_run(const char*) { std::abort(); }

// A death test with threads running starts the test program again; under
// an emulator that start fails, so these tests run natively only.
bool can_restart_the_test_program() {
#ifdef VARNABY_TESTS_EMULATED
  return false;
#else
  return true;
#endif
}

struct FaultCase {
  const char* name;
  void (*fault)(const char*);
  int exit_status;  // when the process exits
  int killed_by;    // when a signal ends it instead; 0 otherwise
  const char* report;
};

// A fault in the thread ends the run with its numbered report, as one in
// the walk does: the thread does not block the fault's signal, and it has
// a signal stack of its own for when its stack overflowed.
TEST_F(ReadAheadTest, AFaultInTheThreadIsReported) {
  if (!can_restart_the_test_program()) {
    GTEST_SKIP() << "the emulator cannot start the test program again";
  }
  run_death_tests_in_new_processes();
  constexpr const char* kSegv =
      "varnaby: severe (174): SIGSEGV, segmentation fault occurred\n";
  const FaultCase cases[] = {
      {"segmentation fault", write_to_unmapped_page, 174, 0, kSegv},
      {"stack overflow", overflow_the_stack, 174, 0, kSegv},
      {"abort", abort_the_run, 0, SIGABRT,
       "varnaby: error (76): Abort trap signal\n"},
  };
  make("a.log", "log");
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::function<bool(int)> ended =
        c.killed_by != 0
            ? std::function<bool(int)>(testing::KilledBySignal(c.killed_by))
            : testing::ExitedWithCode(c.exit_status);
    EXPECT_EXIT(
        {
          frame::install_signal_reports();
          set_read_ahead_hook_for_testing(c.fault);
          (void)found_for("a.log");
          std::_Exit(frame::kBodyReturned);
        },
        ended,
        "^" + frame::literal_regex(c.report) +
            frame::literal_regex(frame::kTracebackHeader));
  }
}

// The walk goes on writing while the thread faults: it is stopped before
// the report, so nothing of it follows the report.
[[noreturn]] void write_while_the_thread_faults(const std::string& log) {
  // An exit step that takes its time, as closing on a slow disk may: a
  // walk still running would write meanwhile.
  frame::set_exit_step([] {
    const timespec pause = {0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  });
  set_read_ahead_hook_for_testing(write_to_unmapped_page);
  // Enough names that the thread is woken for them.
  for (int i = 0; i < kReadAheadSlots; ++i) {
    (void)read_ahead_file(log, false);
  }
  for (;;) (void)!::write(STDERR_FILENO, "~\n", 2);
}

// Ends as the child `pid` ended.
[[noreturn]] void end_as(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) ::raise(WTERMSIG(status));
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

TEST_F(ReadAheadTest, AFaultInTheThreadStopsTheWalkBeforeTheReport) {
  if (!can_restart_the_test_program()) {
    GTEST_SKIP() << "the emulator cannot start the test program again";
  }
  run_death_tests_in_new_processes();
  make("a.log", "log");
  const std::string log = path_of("a.log");
  const std::string report =
      "^(~\n)*" +
      frame::literal_regex(
          "varnaby: severe (174): SIGSEGV, segmentation fault occurred\n") +
      frame::literal_regex(frame::kTracebackHeader) + "[^~]*$";
  EXPECT_EXIT(
      {
        frame::install_signal_reports();
        write_while_the_thread_faults(log);
      },
      testing::ExitedWithCode(174), report);
  // A walk in a process forked after the reports were installed, as each
  // directory's run is, is stopped the same way.
  EXPECT_EXIT(
      {
        frame::install_signal_reports();
        const pid_t walk = ::fork();
        if (walk == 0) write_while_the_thread_faults(log);
        end_as(walk);
      },
      testing::ExitedWithCode(174), report);
}

TEST_F(ReadAheadTest, NamesPassedOverAreGivenUpAndTheirFilesClosed) {
  for (const char* name : {"a.log", "b.log", "c.log", "d.log"}) {
    make(name, "log");
  }
  const int free_before = lowest_free_descriptor();
  for (const char* name : {"a.log", "b.log", "c.log", "d.log"}) {
    ASSERT_EQ(read_ahead_file(path_of(name), false), AheadStatus::taken);
  }
  // A name never handed over leaves the others as they are.
  EXPECT_EQ(take("x.log"), -1);
  // Taking c gives up a and b.
  const int c = take("c.log");
  ASSERT_GE(c, 0);
  EXPECT_EQ(take("a.log"), -1);
  ::close(c);
  const int d = take("d.log");
  ASSERT_GE(d, 0);
  ::close(d);
  EXPECT_EQ(lowest_free_descriptor(), free_before);
}

TEST_F(ReadAheadTest, ForgettingClosesEverythingHeld) {
  make("a.log", "log");
  const int free_before = lowest_free_descriptor();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(read_ahead_file(path_of("a.log"), false), AheadStatus::taken);
  }
  forget_read_ahead();
  EXPECT_EQ(take("a.log"), -1);
  EXPECT_EQ(lowest_free_descriptor(), free_before);
}

TEST_F(ReadAheadTest, HoldsAtMostItsSlots) {
  make("a.log", "log");
  for (int i = 0; i < kReadAheadSlots; ++i) {
    ASSERT_EQ(read_ahead_file(path_of("a.log"), false), AheadStatus::taken);
  }
  EXPECT_EQ(read_ahead_file(path_of("a.log"), false), AheadStatus::full);
  const int fd = take("a.log");
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(read_ahead_file(path_of("a.log"), false), AheadStatus::taken);
  forget_read_ahead();
}

TEST_F(ReadAheadTest, TakesTheNameAsTheWalkDoes) {
  make("a.log", "log");
  // Blanks around the name are dropped, as when the log is opened.
  ASSERT_EQ(read_ahead_file("  " + path_of("a.log") + "   ", false),
            AheadStatus::taken);
  const int fd = take("a.log");
  EXPECT_GE(fd, 0);
  ::close(fd);
  // A name holding a NUL names another file: it is passed over.
  const std::string cut = path_of("a.log") + std::string(1, '\0') + "x";
  EXPECT_FALSE(opened_while(dir_ / "a.log", [&] {
    EXPECT_EQ(read_ahead_file(cut, false), AheadStatus::taken);
    EXPECT_EQ(take("a.log"), -1);
  }));
}

TEST_F(ReadAheadTest, AsksForTheBytesOnlyWhenTold) {
  make("a.log", "log");
  if (!drop_from_cache(path_of("a.log"))) {
    GTEST_SKIP() << "this file system keeps the bytes in memory";
  }
  int fd = found_for("a.log", /*fetch_bytes=*/false);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(resident(fd));
  ::close(fd);
  fd = found_for("a.log", /*fetch_bytes=*/true);
  ASSERT_GE(fd, 0);
  // Asked, not awaited: the read may still be on its way.
  for (int i = 0; i < 1000 && !resident(fd); ++i) ::usleep(1000);
  EXPECT_TRUE(resident(fd));
  ::close(fd);
}

// A log whose bytes were dropped from the page cache is read all the same,
// and the read is counted as one that waited for the disk.
TEST_F(ReadAheadTest, ReadsThatWaitForTheDiskAreCounted) {
  make("a.log", "log");
  const std::string file = path_of("a.log");
  if (!drop_from_cache(file)) {
    GTEST_SKIP() << "this file system keeps the bytes in memory";
  }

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
