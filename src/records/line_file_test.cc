#include "records/line_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "frame/report.h"
#include "records/line_buffer.h"
#include "records/note_line.h"
#include "records/testing/record_model.h"
#include "records/testing/scratch_files.h"

namespace records {
namespace {

namespace fs = std::filesystem;

class LineFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir("line_file_test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    close_all_line_files();
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const {
    return (dir_ / name).string();
  }

  void write_file(const std::string& name, const std::string& bytes) const {
    ASSERT_TRUE(write_whole_file(path(name), bytes)) << name;
  }

  static std::string read_file(const std::string& file) {
    return read_whole_file(file);
  }

  void open_log(const std::string& bytes) {
    write_file("test.log", bytes);
    open_line_file(kLogChannel, path("test.log"), OpenMode::must_exist);
  }

  // The next record as the bytes the field received, or "END" / "FAILED".
  std::string Read() {
    int32_t length = -1;
    switch (read_record(kLogChannel, line_, &length)) {
      case ReadStatus::end:
        return "END";
      case ReadStatus::failed:
        return "FAILED";
      case ReadStatus::ok:
        break;
    }
    const std::string field(line_.piece());
    // Everything past the record's bytes is blank padding.
    EXPECT_EQ(field.find_first_not_of(' ', static_cast<size_t>(length)),
              std::string::npos);
    return field.substr(0, static_cast<size_t>(length));
  }

  void Back(int steps) {
    for (int i = 0; i < steps; ++i) step_back(kLogChannel);
  }

  fs::path dir_;
  FixedField<150> line_;
};

std::string numbered_records(int count, const char* end = "\n") {
  std::string bytes;
  for (int i = 1; i <= count; ++i) {
    bytes += 'r';
    bytes += std::to_string(i);
    bytes += end;
  }
  return bytes;
}

TEST_F(LineFileTest, StepBackAfterSuccessfulReads) {
  struct Case {
    int read, steps;
    std::string next;
  };
  const Case cases[] = {
      {2, 1, "r2"}, {2, 2, "r1"}, {2, 3, "r1"},   {12, 8, "r5"},
      {5, 8, "r1"}, {1, 1, "r1"}, {20, 36, "r1"}, {20, 0, "END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "read " << c.read << " back " << c.steps);
    open_log(numbered_records(20));
    for (int i = 0; i < c.read; ++i) Read();
    Back(c.steps);
    EXPECT_EQ(Read(), c.next);
    close_line_file(kLogChannel);
  }
}

TEST_F(LineFileTest, StepBackAfterTheEndFirstClearsIt) {
  struct Case {
    std::string bytes;
    int steps;
    std::string next;
  };
  const Case cases[] = {
      {"a\nb\nc\n", 1, "END"},
      {"a\nb\nc\n", 2, "c"},
      {"a\nb\nc\n", 8, "a"},
      {numbered_records(20), 8, "r14"},
      {"", 1, "END"},
      {"", 3, "END"},
      {"a\nb\nc", 2, "c"},  // a final line without LF
      {"a\r\nb\r\nc\r\n", 3, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "bytes '" << c.bytes << "' back " << c.steps);
    open_log(c.bytes);
    while (Read() != "END") {
    }
    Back(c.steps);
    EXPECT_EQ(Read(), c.next);
    close_line_file(kLogChannel);
  }
}

TEST_F(LineFileTest, RecordBytesAndLineEnds) {
  open_log(std::string("plain\r\nabc\r\r\n\r\n\ntab\there\n") +
           std::string("nul\0byte\n", 9) + std::string(200, 'x') +
           "\nafter\nlast");
  EXPECT_EQ(Read(), "plain");
  EXPECT_EQ(Read(), "abc\r");  // only one CR is dropped
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(Read(), "tab\there");
  EXPECT_EQ(Read(), std::string("nul\0byte", 8));
  EXPECT_EQ(Read(), std::string(150, 'x'));  // cut to the field
  EXPECT_EQ(Read(), "after");
  EXPECT_EQ(Read(), "last");
  EXPECT_EQ(Read(), "END");
  EXPECT_EQ(Read(), "END");
}

TEST_F(LineFileTest, EndOfFileMarkStopsReading) {
  open_log("a\n\x1A\r\nb\nc\n");
  EXPECT_EQ(Read(), "a");
  EXPECT_EQ(Read(), "END");
  EXPECT_EQ(Read(), "END");
  Back(2);  // the mark counts as a record
  EXPECT_EQ(Read(), "END");
  Back(3);
  EXPECT_EQ(Read(), "a");
}

// A file put on an open descriptor (the run's own listing): the mark is an
// ordinary record there, every opening reads from the start whatever the
// descriptor's offset, and closing the channel leaves the descriptor open.
TEST_F(LineFileTest, FileOnADescriptorReadsTheMarkAndStartsOver) {
  write_file("listing", "a\n\x1A\nb\n\x1A");
  const int fd = ::open(path("listing").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    open_line_file_on(kLogChannel, fd, path("listing"));
    EXPECT_EQ(Read(), "a");
    EXPECT_EQ(Read(), "\x1A");
    EXPECT_EQ(Read(), "b");
    EXPECT_EQ(Read(), "\x1A");
    EXPECT_EQ(Read(), "END");
    close_line_file(kLogChannel);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  ::close(fd);
  // A file opened by name afterwards on the same slot keeps the mark rule.
  open_log("a\n\x1A\nb\n");
  EXPECT_EQ(Read(), "a");
  EXPECT_EQ(Read(), "END");
}

TEST_F(LineFileTest, RecordsLongerThanTheBufferAreReadAndSteppedOver) {
  const std::string huge(LineBuffer::kCapacity * 2 + 77, 'h');
  const std::string huge_cr =
      std::string(LineBuffer::kCapacity + 1, 'k') + "\r";
  open_log("first\n" + huge + "\nmiddle\n" + huge_cr + "\nlast\n" + huge);
  EXPECT_EQ(Read(), "first");
  EXPECT_EQ(Read(), std::string(150, 'h'));
  EXPECT_EQ(Read(), "middle");
  EXPECT_EQ(Read(), std::string(150, 'k'));
  EXPECT_EQ(Read(), "last");
  EXPECT_EQ(Read(), std::string(150, 'h'));  // final line without LF
  EXPECT_EQ(Read(), "END");
  Back(2);
  EXPECT_EQ(Read(), std::string(150, 'h'));
  Back(3);
  EXPECT_EQ(Read(), std::string(150, 'k'));
  Back(3);  // over the 'k' record and 'middle' to the first long one
  EXPECT_EQ(Read(), std::string(150, 'h'));
  EXPECT_EQ(Read(), "middle");
  Back(9);
  EXPECT_EQ(Read(), "first");
}

TEST_F(LineFileTest, ReadRecordContainingSkipsAndCountsRecords) {
  const std::string cut_keyword = std::string(145, ' ') + "Normal end";
  open_log("a\n" + cut_keyword + "\nb\nx Normal end y\nc\n");
  EXPECT_EQ(read_record_containing(kLogChannel, line_, "Normal end"),
            ReadStatus::ok);
  EXPECT_EQ(std::string(line_.piece()).substr(0, 14), "x Normal end y");
  Back(2);
  EXPECT_EQ(Read(), "b");
  EXPECT_EQ(read_record_containing(kLogChannel, line_, "missing"),
            ReadStatus::end);
}

TEST_F(LineFileTest, FirstRecordWrittenCutsTheOldContent) {
  write_file("log.res", numbered_records(1000));
  open_line_file(kResultsChannel, path("log.res"), OpenMode::create_if_missing);
  write_record(kResultsChannel, {"one", kRecordBreak, "two  "});
  write_record(kResultsChannel, {kRecordBreak, " three"});
  write_record(kResultsChannel, {"four", kRecordBreak});
  close_line_file(kResultsChannel);
  EXPECT_EQ(read_file(path("log.res")), "one\ntwo  \n\n three\nfour\n\n");
}

TEST_F(LineFileTest, CreateIfMissingMakesAnEmptyFile) {
  open_line_file(kListingChannel, path("list_log"),
                 OpenMode::create_if_missing);
  EXPECT_TRUE(channel_is_open(kListingChannel));
  EXPECT_EQ(read_record(kListingChannel, line_), ReadStatus::end);
  close_line_file(kListingChannel);
  EXPECT_FALSE(channel_is_open(kListingChannel));
  EXPECT_TRUE(fs::exists(path("list_log")));
  EXPECT_EQ(fs::file_size(path("list_log")), 0u);
}

TEST_F(LineFileTest, FileExistsFollowsLinksAndRejectsDirectories) {
  write_file("plain.log", "x\n");
  fs::create_directory(path("dir.log"));
  fs::create_symlink(path("plain.log"), path("link.log"));
  fs::create_symlink(path("nowhere"), path("dangling.log"));
  struct Case {
    std::string name;
    bool exists;
  };
  const Case cases[] = {
      {"plain.log", true}, {"plain.log   ", true},  {"dir.log", false},
      {"link.log", true},  {"dangling.log", false}, {"absent.log", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_exists(path(c.name)), c.exists);
  }
  // A relative name is taken from the working directory.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  EXPECT_TRUE(file_exists("  plain.log  "));
  fs::current_path(before);
}

// Random files full of near-misses, read with random operations by the
// reader and by the plain model; every answer must agree.
std::string random_log(std::mt19937_64& rng) {
  static const TextPiece kPieces[] = {
      "Normal end", "Normal en", "CPU Time:", "CPU",  " ",
      "  ",         "\t",        ":",         "e",    "d",
      "N",          "\r",        "x1.25",     "\x1A", TextPiece("\0", 1)};
  std::string bytes;
  const int records = static_cast<int>(rng() % 400);
  for (int r = 0; r < records; ++r) {
    const auto kind = static_cast<unsigned>(rng() % 100);
    if (kind < 2) {
      bytes += "\x1A";  // an end-of-file mark
    } else if (kind < 4) {
      bytes += std::string(LineBuffer::kCapacity + rng() % 5000, 'N');
      if (rng() % 2) bytes += "Normal end";
    } else {
      const int pieces = static_cast<int>(rng() % (kind < 20 ? 60 : 12));
      for (int p = 0; p < pieces; ++p) {
        bytes += kPieces[rng() % std::size(kPieces)];
      }
    }
    if (rng() % 4 == 0) bytes += '\r';
    if (r + 1 < records || rng() % 2) bytes += '\n';
  }
  return bytes;
}

TEST_F(LineFileTest, AgreesWithThePlainModel) {
  std::mt19937_64 rng(20261212);
  const TextPiece patterns[] = {"Normal end", "CPU Time:", "e", "d:"};
  for (int round = 0; round < 60; ++round) {
    const std::string bytes = random_log(rng);
    RecordModel model(bytes, 150);
    open_log(bytes);
    for (int op = 0; op < 200; ++op) {
      SCOPED_TRACE(testing::Message() << "round " << round << " op " << op);
      const auto choice = static_cast<unsigned>(rng() % 10);
      if (choice < 3) {
        const auto steps = static_cast<unsigned>(1 + rng() % 40);
        for (unsigned i = 0; i < steps; ++i) {
          model.step_back();
          step_back(kLogChannel);
        }
        continue;
      }
      std::string expected;
      std::string got;
      if (choice < 6) {
        expected = model.read();
        got = Read();
      } else {
        const TextPiece pattern = patterns[rng() % std::size(patterns)];
        expected = model.read_containing(pattern);
        const ReadStatus status =
            read_record_containing(kLogChannel, line_, pattern);
        got = status == ReadStatus::end ? "END" : std::string(line_.piece());
        if (expected != "END") expected.resize(150, ' ');
      }
      if (got != "END" && got.size() < 150) got.resize(150, ' ');
      if (expected != "END" && expected.size() < 150) expected.resize(150, ' ');
      ASSERT_EQ(got, expected);
    }
    close_line_file(kLogChannel);
  }
}

// Runs `body` in a death-test child without root's right to override file
// permissions.
void as_unprivileged(void (*body)(const std::string&), const std::string& arg) {
  if (::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      std::_Exit(100);
    }
  }
  body(arg);
}

TEST_F(LineFileTest, ReadOnlyFileFailsAtTheFirstWrite) {
  ::chmod(dir_.c_str(), 0777);
  write_file("log.res", "old\n");
  ::chmod(path("log.res").c_str(), 0444);
  EXPECT_EXIT(
      as_unprivileged(
          [](const std::string& file) {
            open_line_file(kResultsChannel, file, OpenMode::create_if_missing);
            write_record(kResultsChannel, {"new"});
          },
          path("log.res")),
      testing::ExitedWithCode(47),
      "severe \\(47\\): write to READONLY file, unit 1, file .*/log.res");
  EXPECT_EQ(read_file(path("log.res")), "old\n");
}

TEST_F(LineFileTest, UnreadableLogFailsToOpen) {
  ::chmod(dir_.c_str(), 0777);
  write_file("secret.log", "x\n");
  ::chmod(path("secret.log").c_str(), 0200);
  EXPECT_EXIT(as_unprivileged(
                  [](const std::string& file) {
                    open_line_file(kLogChannel, file, OpenMode::must_exist);
                  },
                  path("secret.log")),
              testing::ExitedWithCode(9),
              "Permission denied\n.*severe \\(9\\): permission to access file "
              "denied, unit 2, file .*/secret.log");
}

TEST_F(LineFileTest, OpenFailuresHaveTheirNumbers) {
  fs::create_directory(path("dir.log"));
  write_file("plain", "x\n");
  struct Case {
    std::string name;
    int status;
  };
  const Case cases[] = {
      {"absent.log", 29},
      {"dir.log", 30},
      {"plain/below.log", 43},
      {std::string(5000, 'n'), 43},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_EXIT(open_line_file(kLogChannel, path(c.name), OpenMode::must_exist),
                testing::ExitedWithCode(c.status), "");
  }
}

// --- Standard descriptors the caller left closed --------------------------

// What a child that closed 0 and 2 found; exit codes of that child.
enum ReservedOutcome : int {
  kReserved = 0,
  kLeftFree = 1,         // 0 or 2 still closed after the reservation
  kReportInResults = 2,  // a write to 2 landed in log.res
  kNoDirectory = 3,      // the scratch directory could not be entered
  kNoNamespace = 77,     // /dev/null could not be hidden here
};

// Hides /dev/null from this process alone: an empty /dev in a mount
// namespace of its own. Needs the right to make one (root, or a user
// namespace); false where it is refused.
bool hide_dev_null() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/dev", "tmpfs", 0, nullptr) == 0 &&
         ::access("/dev/null", F_OK) != 0;
}

// In a child: closes 0 and 2, reserves them, opens log.res in `dir` as a
// run does and writes a report's bytes to 2. They must never reach log.res.
// (The scratch directory may lie below /dev, hence the relative name.)
int reserve_then_write_results(const std::string& dir, bool no_dev_null) {
  const char* results = "log.res";
  if (::chdir(dir.c_str()) != 0) return kNoDirectory;
  if (no_dev_null && !hide_dev_null()) return kNoNamespace;
  ::close(STDIN_FILENO);
  ::close(STDERR_FILENO);
  reserve_standard_descriptors();
  if (::fcntl(STDIN_FILENO, F_GETFD) == -1 ||
      ::fcntl(STDERR_FILENO, F_GETFD) == -1) {
    return kLeftFree;
  }
  open_line_file(kResultsChannel, results, OpenMode::create_if_missing);
  write_record(kResultsChannel, {"a result"});
  (void)!::write(STDERR_FILENO, "a report\n", 9);
  close_all_line_files();
  struct stat st;
  if (::stat(results, &st) != 0 ||
      st.st_size != static_cast<off_t>(sizeof "a result")) {
    return kReportInResults;
  }
  return kReserved;
}

// With /dev/null, and without it (a bare container), a closed standard
// descriptor is taken before log.res can get its number.
TEST_F(LineFileTest, ClosedStandardDescriptorsNeverNameTheResults) {
  for (const bool no_dev_null : {false, true}) {
    SCOPED_TRACE(no_dev_null ? "without /dev/null" : "with /dev/null");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::_Exit(reserve_then_write_results(dir_, no_dev_null));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == kNoNamespace) {
      GTEST_SKIP() << "no mount namespace here to hide /dev/null in";
    }
    EXPECT_EQ(WEXITSTATUS(status), kReserved);
    EXPECT_EQ(read_file(path("log.res")), "a result\n");
    fs::remove(path("log.res"));
  }
}

// --- Records held back ------------------------------------------------------

class HeldRecordsTest : public LineFileTest {
 protected:
  // log.res written aside on a file of the scratch directory, its records
  // held back; the listing channel, opened for writing, stands for any
  // other file written.
  void open_held(const std::string& name = "log.res") {
    const int fd = ::open(path(name).c_str(),
                          O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    open_line_file_for_writing_on(kResultsChannel, fd, path(name));
    hold_back_records(kResultsChannel);
  }
};

TEST_F(HeldRecordsTest, GoTogetherBeforeAnyOtherRecord) {
  open_held();
  write_record(kResultsChannel, {"r1"});
  write_record(kResultsChannel, {"r2", kRecordBreak, "r3"});
  EXPECT_EQ(read_file(path("log.res")), "");
  open_line_file(kListingChannel, path("other"), OpenMode::create_if_missing);
  write_record(kListingChannel, {"o1"});
  EXPECT_EQ(read_file(path("log.res")), "r1\nr2\nr3\n");
  write_record(kResultsChannel, {"r4"});
  EXPECT_EQ(read_file(path("log.res")), "r1\nr2\nr3\n");
  write_held_records();
  EXPECT_EQ(read_file(path("log.res")), "r1\nr2\nr3\nr4\n");
  write_record(kResultsChannel, {"r5"});
  close_line_file(kResultsChannel);
  EXPECT_EQ(read_file(path("log.res")), "r1\nr2\nr3\nr4\nr5\n");
  EXPECT_EQ(read_file(path("other")), "o1\n");
}

// Many buffers' worth, and a record longer than a buffer, in their order.
TEST_F(HeldRecordsTest, ManyBuffersKeepTheirOrder) {
  open_held();
  std::string expected;
  const std::string long_record(100 * 1024, 'x');
  for (int i = 0; i < 20000; ++i) {
    const std::string record = "record " + std::to_string(i);
    if (i == 7000) {
      write_record(kResultsChannel, {TextPiece(long_record)});
      expected += long_record + "\n";
    }
    write_record(kResultsChannel, {TextPiece(record)});
    expected += record + "\n";
  }
  close_line_file(kResultsChannel);
  EXPECT_EQ(read_file(path("log.res")), expected);
}

// A run that ends early drops its file: what is held is not written.
TEST_F(HeldRecordsTest, ClosingEveryFileDropsThem) {
  open_held();
  write_record(kResultsChannel, {"r1"});
  close_all_line_files();
  EXPECT_EQ(read_file(path("log.res")), "");
  open_held("second");
  write_record(kResultsChannel, {"s1"});
  close_line_file(kResultsChannel);
  EXPECT_EQ(read_file(path("second")), "s1\n");
}

// A held write that fails ends the run before what comes after it: a note
// on standard error, or the report of a later failure, would come first on
// standard error.
TEST_F(HeldRecordsTest, AFailedWriteComesFirst) {
  const auto hold_on_full = [] {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) std::_Exit(99);
    open_line_file_for_writing_on(kResultsChannel, fd, "/dev/full");
    hold_back_records(kResultsChannel);
    write_record(kResultsChannel, {"held"});
  };
  EXPECT_EXIT(
      {
        hold_on_full();
        write_note_line({"the note after it"});
        std::_Exit(0);
      },
      testing::ExitedWithCode(38),
      "^varnaby: No space left on device\nvarnaby: severe \\(38\\): error "
      "during write, unit 1, file /dev/full");
  EXPECT_EXIT(
      {
        frame::set_step_before_report(write_held_records);
        hold_on_full();
        frame::report_failure(frame::ErrorNumber::write_to_readonly,
                              kLogChannel, "later.log", 0);
      },
      testing::ExitedWithCode(38),
      "^varnaby: No space left on device\nvarnaby: severe \\(38\\): error "
      "during write, unit 1, file /dev/full");
}

}  // namespace
}  // namespace records
