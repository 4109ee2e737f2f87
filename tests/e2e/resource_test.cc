// resource_test.cc - inputs far larger than anything the program keeps.
//
// A log record of 256 MiB, a log that is a single record of 256 MiB with
// no line feed at all (both sparse files: the NUL bytes of a hole cost no
// disk and read fast), and listings of 100 000 and 150 000 lines, some of
// them many megabytes long. The program holds one fixed read buffer per
// file and a listing table of 500 entries, which it fills again as the walk
// moves along the listing, so besides writing the right lines it must
// stay small: its peak resident memory must not grow with a record or
// with the listing.
//
// The peak is the kernel's ru_maxrss for the program together with every
// process that it waited for (the shell, and ls or its stand-in). A helper
// process runs the program through run_program and reads its
// RUSAGE_CHILDREN, so that nothing else this test executable started
// counts. The copy of the test process that exists between fork and exec
// counts as well, and so does the program's own start-up memory: a few
// megabytes each in a plain build, far more with sanitizers. So the bound
// is an allowance above the larger of the helper's resident size (which
// that copy shares) and the peak of the same program run on an empty
// directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "case_inputs.h"
#include "program_run.h"
#include "scratch_test.h"
#include "summary_lines.h"

namespace e2e {
namespace {

constexpr off_t kMiB = 1024 * 1024;
constexpr off_t kHole = 256 * kMiB;

struct MeasuredRun {
  int exit_status = -1;
  long peak_kib = -1;      // ru_maxrss of the program and its children
  long resident_kib = -1;  // the helper's resident size before the run
  std::string out;
  std::string err;
};

// The resident size of this process, from /proc/self/statm.
long resident_kib() {
  long pages = -1, resident = -1;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  const int got = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Runs the program in `work` from a helper process; `path_prefix`, when
// not empty, goes in front of PATH for the program and its shell.
MeasuredRun run_measured(const fs::path& work, const fs::path& capture,
                         const std::string& path_prefix = {}) {
  int report_pipe[2];
  if (pipe(report_pipe) != 0) return {};
  const pid_t helper = fork();
  if (helper == 0) {
    close(report_pipe[0]);
    if (!path_prefix.empty()) {
      const char* path = std::getenv("PATH");
      const std::string joined =
          path_prefix + ":" + (path != nullptr ? path : "");
      setenv("PATH", joined.c_str(), 1);
    }
    const long resident = resident_kib();
    const Outcome o = run_program(work, capture, {});
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const long report[3] = {o.exit_status, children.ru_maxrss, resident};
    const bool sent =
        write(report_pipe[1], report, sizeof report) == sizeof report;
    _exit(sent ? 0 : 1);
  }
  close(report_pipe[1]);
  long report[3] = {-1, -1, -1};
  size_t got = 0;
  while (helper > 0 && got < sizeof report) {
    const ssize_t n =
        read(report_pipe[0], reinterpret_cast<char*>(report) + got,
             sizeof report - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(report_pipe[0]);
  int status = 0;
  if (helper > 0) waitpid(helper, &status, 0);
  if (got != sizeof report) return {};
  return {static_cast<int>(report[0]), report[1], report[2],
          read_file(capture / "stdout"), read_file(capture / "stderr")};
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0) << "writing a test input";
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// `head`, then a hole of `hole` NUL bytes, then `tail`.
void write_sparse(const fs::path& path, std::string_view head, off_t hole,
                  std::string_view tail) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  write_all(fd, head);
  const off_t end = static_cast<off_t>(head.size()) + hole;
  ASSERT_EQ(ftruncate(fd, end), 0);
  ASSERT_EQ(lseek(fd, end, SEEK_SET), end);
  write_all(fd, tail);
  close(fd);
}

class LargeInput : public ScratchTest {
 protected:
  LargeInput() : ScratchTest("varnaby-large") {}

  // `allowance_kib`: how far the peak may rise above what any run costs.
  void expect_run(const MeasuredRun& run, const ExpectedRun& want,
                  long allowance_kib) {
    EXPECT_EQ(run.exit_status, 0) << "stderr:\n" << run.err;
    ExpectedRun named = want;
    named.left_out = left_out_names(read_file(work_ / "list_log"));
    EXPECT_EQ(run.err, named.unexamined_note());
    expect_written(want, run.out);
    const fs::path empty = root_ / "empty";
    fs::create_directory(empty);
    const MeasuredRun baseline = run_measured(empty, empty);
    ASSERT_EQ(baseline.exit_status, 0) << baseline.err;
    ASSERT_GT(run.resident_kib, 0);
    const long any_run = std::max(run.resident_kib, baseline.peak_kib);
    EXPECT_LT(run.peak_kib, any_run + allowance_kib)
        << "peak resident KiB of the program and its children; a run on an "
           "empty directory peaks at "
        << baseline.peak_kib << ", the starting process holds "
        << run.resident_kib;
  }
};

// m1.log: a record of 256 MiB between the normal end and the CPU line,
// inside the window that the factor search steps back over. Past its
// first 150 columns it holds a CPU time and a factor line that must not
// be seen. m2.log: 256 MiB and a control-file line, all one record.
TEST_F(LargeInput, RecordsOfHundredsOfMegabytesInASmallBuffer) {
  add_leading_fillers(work_);
  write_sparse(work_ / "m1.log",
               "Control file *.pcr: sparse_run\n"
               " Normal end of refinement\n",
               kHole,
               " CPU Time: 99.0  => Rp: 1.0 Chi2: 7.0\n"
               "CPU Time:      1.00 seconds\n"
               " => Rp:  2.00  Chi2:  3.50\n");
  write_sparse(work_ / "m2.log", "", kHole,
               "Control file *.pcr: late  Normal end  CPU Time: 5.0");
  add_trailing_fillers(work_);

  const MeasuredRun run = run_measured(work_, root_);

  ExpectedRun want;
  want.listing_lines = 9;  // a1..a5, m1, m2, z1, z2: m1 and m2 examined
  want.failures = 1;
  want.cpu_seconds = 1.0f;
  want.walk = summarised("sparse_run.pcr", "      1.00 seconds", "  3.50") +
              no_control_file("m2.log");
  expect_run(run, want, 16 * 1024);
}

// 150 000 logs listed by the real ls: far more names than one command
// line takes, so the listing must not go through the argument list. Every
// entry 6..149 998 is examined, across 300 fillings of the listing table:
// the empty logs give "PCR file not found" lines, the runs on either side
// of the table's borders are summarised, and the last two, never
// examined, would add 1000 seconds each.
// The allowance is set by the listing commands themselves (sort holds
// every name, ls a share of them): a few tens of MB here.
TEST_F(LargeInput, ListingOfOneHundredAndFiftyThousandFiles) {
  constexpr int kFiles = 150000;
  for (int k = 1; k <= kFiles; ++k) {
    const std::string name = numbered("l%06d.log", k);
    const int fd = open((work_ / name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  struct Run {
    int entry;
    const char* cpu;
    float seconds;
  };
  constexpr Run kRuns[] = {
      {6, "0.5", 0.5f},          {500, "2.5", 2.5f},
      {501, "1.25", 1.25f},      {1000, "0.75", 0.75f},
      {1001, "0.125", 0.125f},   {75000, "3", 3.0f},
      {149998, "4", 4.0f},       {149999, "1000", 1000.0f},
      {150000, "1000", 1000.0f},
  };
  for (const Run& run : kRuns) {
    write_file(work_ / numbered("l%06d.log", run.entry),
               "Control file *.pcr: " + numbered("run%06d", run.entry) +
                   "\n Normal end\nCPU Time: " + run.cpu + "\n");
  }

  const MeasuredRun run = run_measured(work_, root_);

  ExpectedRun want;
  want.listing_lines = kFiles;
  const Run* next_run = kRuns;
  for (int k = 6; k <= kFiles - 2; ++k) {
    if (k == next_run->entry) {
      want.walk += summarised(numbered("run%06d.pcr", k),
                              std::string(" ") + next_run->cpu);
      want.cpu_seconds = want.cpu_seconds + next_run->seconds;
      ++next_run;
      continue;
    }
    want.walk += no_control_file(numbered("l%06d.log", k));
    ++want.failures;
  }
  expect_run(run, want, 48 * 1024);
}

// The columns of a listing line the program reads: the "ls -l" columns, a
// whole name and a link's whole target.
constexpr size_t kListingColumns = 4864;

// A stand-in ls that writes a listing of 100 000 lines, among them lines
// of 20 MiB, 200 KiB and 300 KiB whose first 4864 columns end in a name and
// whose rest, if it were read, would end in another. Without a directory
// of 100 000 files the bound is the program's own: a listing buffer or
// table that grew with the input would exceed it. Every entry 6..99 998 is
// examined; the names without a file are reported as not found.
TEST_F(LargeInput, ListingWithLinesOfMegabytes) {
  constexpr int kLines = 100000;
  const fs::path listing = root_ / "listing";
  {
    const int fd = open(listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string filler(kMiB, 'x');
    for (int k = 1; k <= kLines; ++k) {
      std::string line = numbered(
          "-rw-r--r-- 1 owner group 0 Jan  1 00:00 "
          "n%06d.log",
          k);
      off_t extra = 0;
      if (k == 7) extra = 20 * kMiB;
      if (k == 9) extra = 200 * 1024;
      if (k == 60000) extra = 300 * 1024;
      if (extra > 0) {
        line.resize(kListingColumns, ' ');
        write_all(fd, line);
        for (off_t left = extra; left > 0;) {
          const off_t part = std::min<off_t>(left, kMiB);
          write_all(fd, std::string_view(filler).substr(
                            0, static_cast<size_t>(part)));
          left -= part;
        }
        line = " far.log";
      }
      write_all(fd, line + "\n");
    }
    close(fd);
  }
  const fs::path bin = root_ / "bin";
  fs::create_directory(bin);
  write_file(bin / "ls", "#!/bin/sh\nexec cat '" + listing.string() + "'\n");
  fs::permissions(bin / "ls", fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec |
                                  fs::perms::others_read |
                                  fs::perms::others_exec);
  write_file(work_ / "n000007.log",
             "Control file *.pcr: seventh\n Normal end\nCPU Time: 1.5\n");
  write_file(work_ / "n000009.log", "Control file *.pcr: ninth\n");
  write_file(work_ / "n000250.log", "no keyword at all\n");
  write_file(work_ / "n000500.log",
             "Control file *.pcr: last\n Normal end\nCPU Time: 2.25\n");
  write_file(work_ / "far.log",
             "Control file *.pcr: far\n Normal end\nCPU Time: 1000\n");

  const MeasuredRun run = run_measured(work_, root_, bin.string());

  ExpectedRun want;
  want.listing_lines = kLines;
  for (int k = 6; k <= kLines - 2; ++k) {
    const std::string name = numbered("n%06d.log", k);
    if (k == 7) {
      want.walk += summarised("seventh.pcr", " 1.5");
    } else if (k == 9) {
      want.walk += bad_end("ninth.pcr");
      ++want.failures;
    } else if (k == 250) {
      want.walk += no_control_file(name);
      ++want.failures;
    } else if (k == 500) {
      want.walk += summarised("last.pcr", " 2.25");
    } else {
      want.walk += not_found(name);
      ++want.failures;
    }
  }
  want.cpu_seconds = 1.5f + 2.25f;
  expect_run(run, want, 16 * 1024);
}

}  // namespace
}  // namespace e2e
