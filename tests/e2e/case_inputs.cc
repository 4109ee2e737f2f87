#include "case_inputs.h"

#include <cstdio>
#include <string_view>

#include "program_run.h"

namespace e2e {
namespace {

using namespace std::string_literals;  // "...\0..."s keeps the NUL

std::string repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

std::string numbered(const char* format, int k) {
  char text[128];
  std::snprintf(text, sizeof text, format, k);
  return text;
}

std::string normal_log(std::string_view stem, std::string_view cpu) {
  return "ZENTROVA: Rietveld refinement of powder data\n"
         "Control file *.pcr: " +
         std::string(stem) +
         "\n"
         " => Cycle:   1\n"
         " => Rp:  4.00  Chi2:  1.50\n"
         " Normal end of refinement\n"
         "CPU Time:" +
         std::string(cpu) + "\n";
}

void add_leading_fillers(const fs::path& dir) {
  for (const char* name : {"a1.log", "a2.log", "a3.log", "a4.log", "a5.log"}) {
    write_file(dir / name, "");
  }
}

void add_trailing_fillers(const fs::path& dir) {
  write_file(dir / "z1.log", "");
  write_file(dir / "z2.log", "");
}

void add_fillers_around(const fs::path& dir) {
  add_leading_fillers(dir);
  add_trailing_fillers(dir);
}

// m2.log -> gone.log, which does not exist. Its listing line ends in
// "m2.log -> gone.log", so the name looked for is gone.log.
void make_dangling_link(const fs::path& dir) {
  fs::create_symlink("gone.log", dir / "m2.log");
}

// A listing line that holds nothing comes from no real ls any more; the
// stand-in writes one, and two more lines after it, behind the real
// listing. It finds the real ls on a PATH of its own.
void add_lines_after_listing(const fs::path& dir) {
  const fs::path bin = dir.parent_path() / "bin";
  fs::create_directory(bin);
  write_file(bin / "ls",
             "#!/bin/sh\n"
             "PATH=/usr/bin:/bin\n"
             "ls \"$@\" && printf '\\nx.log:\\ntotal 0\\n'\n");
  fs::permissions(bin / "ls", fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec |
                                  fs::perms::others_read |
                                  fs::perms::others_exec);
}

// "*.log" -> gone: a link, leading nowhere, whose name is the pattern
// itself. The pattern matches it, so it is listed.
void make_link_named_like_the_pattern(const fs::path& dir) {
  fs::create_symlink("gone", dir / "*.log");
}

// lnk.log -> sub, a directory; and the empty directories d.log and x.log.
void make_directory_entries(const fs::path& dir) {
  fs::create_directory(dir / "sub");
  fs::create_symlink("sub", dir / "lnk.log");
  fs::create_directory(dir / "d.log");
  fs::create_directory(dir / "x.log");
}

// m1.log -> runs/first.dat and m2.log -> m3.log: the names looked for are
// the link targets, which exist.
void make_links_to_logs(const fs::path& dir) {
  fs::create_symlink("runs/first.dat", dir / "m1.log");
  fs::create_symlink("m3.log", dir / "m2.log");
}

// Names of 51, 120 and 255 characters (the longest a name may be), a link
// whose 410-character target is a log, and one whose 305-character target
// is missing: each is taken whole.
void make_long_names(const fs::path& dir) {
  write_file(dir / ("m" + std::string(46, 'a') + ".log"),
             "Control file *.pcr: n51\n Normal end\nCPU Time: 1\n");
  write_file(dir / ("mb" + std::string(114, 'b') + ".log"),
             "Control file *.pcr: n120\n");
  write_file(dir / ("mc" + std::string(249, 'c') + ".log"), "");
  const fs::path deep = fs::path("deep") / std::string(200, 'd');
  fs::create_directories(dir / deep);
  const fs::path target = deep / (std::string(200, 'e') + ".dat");
  write_file(dir / target,
             "Control file *.pcr: far\n Normal end\nCPU Time: 2\n");
  fs::create_symlink(target, dir / "mlink.log");
  fs::create_symlink("gone/" + std::string(300, 'g'), dir / "md.log");
}

// A log.res of 1000 lines of 200 bytes, far longer than one run writes.
void make_old_results(const fs::path& dir) {
  std::string old;
  for (int k = 1; k <= 1000; ++k) {
    std::string line = numbered(" => results of an earlier run, line %03d ", k);
    line.resize(200, '.');
    old += line + "\n";
  }
  write_file(dir / "log.res", old);
}

// log.res (copied from input/) readable by everyone, writable by nobody.
void make_results_read_only(const fs::path& dir) {
  fs::permissions(dir / "log.res", fs::perms::owner_read |
                                       fs::perms::group_read |
                                       fs::perms::others_read);
}

// log.res is a directory, which cannot be opened for writing.
void make_results_directory(const fs::path& dir) {
  fs::create_directory(dir / "log.res");
}

// m2.log (copied from input/) readable by nobody; root reads it all the
// same, so the case runs as an unprivileged user.
void make_log_unreadable(const fs::path& dir) {
  fs::permissions(dir / "m2.log", fs::perms::none);
}

// CR LF line ends, a final line without LF, CR CR LF, a tab, a NUL byte
// and the end-of-file mark 0x1A.
void make_odd_byte_logs(const fs::path& dir) {
  write_file(dir / "m1.log",  // CR LF; 0x1A with more bytes is no mark
             "ZENTROVA: Rietveld refinement of powder data\r\n"
             "Control file *.pcr: crlf\r\n"
             " => Rp:  4.00  Chi2:  1.40\r\n"
             "\x1a\x1a\r\n"
             "\x1a"
             "not a mark\r\n"
             " Normal end of refinement\r\n"
             "CPU Time:      1.75 seconds\r\n");
  write_file(dir / "m2.log",  // the CPU line is last, ends in CR, no LF
             "ZENTROVA: Rietveld refinement of powder data\n"
             "Control file *.pcr: nolf\n"
             " => Rp:  4.00  Chi2:  0.90\n"
             " Normal end of refinement\n"
             "CPU Time: 0.25\r");
  write_file(dir / "m3.log",  // a tab ends the name; CR CR LF keeps one CR
             "Control file *.pcr: tab\t\r\n"
             " Normal end\n"
             "CPU Time: 0.5\n"
             " => Rp:  1.00  Chi2:  2.00\r\r\n");
  write_file(dir / "m4.log",  // NUL in the name; 0x1A before Normal end
             "Control file *.pcr: nul\0name\n"
             " => Cycle:   1\n"
             "\x1a\n"
             " Normal end of refinement\n"
             "CPU Time: 1.0\n"s);
  write_file(dir / "m5.log",  // the 0x1A mark is the last record read
             "ZENTROVA: simulated annealing of the structure model\r\n"
             "  => Sol#: 1 RF2=  2.2000\r\n"
             "=> PCR  File  : sa_early\r\n"
             "=> PCR  File  : sa_mark\r\n"
             "CPU Time:      4.50 seconds\r\n"
             " => Cycle:   6\r\n"
             " => Cycle:   7\r\n"
             " => Cycle:   8\r\n"
             " => Cycle:   9\r\n"
             "\x1a\r\n"
             "=> PCR  File  : sa_after\r\n"
             "CPU Time: 99\r\n");
  write_file(dir / "m6.log",  // 0x1A between Normal end and CPU Time
             "Control file *.pcr: marked\n"
             " Normal end of refinement\n"
             "\x1a\n"
             "CPU Time: 1.0\n");
}

// Lines of 8191, 8192, 8193 bytes, of 10000 to 300000 bytes, around the
// keywords and inside the windows that the scan steps back over.
void make_long_line_logs(const fs::path& dir) {
  write_file(dir / "m1.log",
             "ZENTROVA: Rietveld refinement of powder data\n" +
                 repeat('#', 10000) + "\n" +
                 "Control file *.pcr: long_a\n"
                 " => Rp:  2.20  Chi2:  1.75\n" +
                 repeat('#', 200 * 1024) + "\n" + "Normal end of refinement " +
                 repeat('.', 9000) + "\n" + repeat('#', 8191) + "\n" +
                 repeat('#', 8192) + "\n" + repeat('#', 8193) + "\n" +
                 "CPU Time:     15.00 seconds " + repeat('#', 10000) + "\n" +
                 repeat('#', 300000) + "\n");
  write_file(dir / "m2.log",
             repeat('#', 200) + "Control file *.pcr: hidden\n" +
                 "CPU Time:      2.00 seconds\n"
                 "=> PCR  File  : sa_long " +
                 repeat('#', 250000) + "\n" + repeat('#', 250000) + "\n" +
                 "  => Sol#: 1 RF2=  6.0000" + repeat(' ', 9000) + "tail\n" +
                 repeat('#', 9000) + "\n");
  write_file(dir / "m3.log",
             "Control file *.pcr: crlf_long\r\n" + repeat('#', 8191) + "\r\n" +
                 repeat('#', 8192) + "\r\n" + repeat('#', 8193) +
                 "Normal end\r\n"
                 "Normal end\r\n" +
                 repeat('#', 70000) + "CPU Time: 1.0\r\n");
}

namespace {

std::string listed_log(int k) { return numbered("l%04d.log", k); }

// l0001.log .. lNNNN.log, in listing order:
//   1-5        empty logs (never examined)
//   6..N-2     every `missing_every`-th a link to the missing file
//              missingNNNN; the others normal runs of 0.25 seconds
//   N-1, N     runs of 1000 seconds, which would show in the totals if
//              they were examined
void make_listing_lines(const fs::path& dir, int lines, int missing_every) {
  for (int k = 1; k <= lines; ++k) {
    const fs::path log = dir / listed_log(k);
    if (k < 6) {
      write_file(log, "");
    } else if (k > lines - 2) {
      write_file(log, "Control file *.pcr: " + numbered("late%04d", k) +
                          "\n Normal end\nCPU Time: 1000\n");
    } else if (k % missing_every == 0) {
      fs::create_symlink(numbered("missing%04d", k), log);
    } else {
      write_file(log, "Control file *.pcr: " + numbered("run%04d", k) +
                          "\n Normal end of refinement\nCPU Time: 0.25\n");
    }
  }
}

WalkLines walk_of_listing_lines(int lines, int missing_every) {
  WalkLines walk;
  for (int k = 6; k <= lines - 2; ++k) {
    // A run of 0.25 seconds has no factor line.
    walk += k % missing_every == 0
                ? not_found(numbered("missing%04d", k))
                : summarised(numbered("run%04d.pcr", k), " 0.25");
  }
  return walk;
}

}  // namespace

void make_600_listing_lines(const fs::path& dir) {
  make_listing_lines(dir, 600, 5);
}
WalkLines walk_of_600_listing_lines() { return walk_of_listing_lines(600, 5); }

void make_1200_listing_lines(const fs::path& dir) {
  make_listing_lines(dir, 1200, 4);
}
WalkLines walk_of_1200_listing_lines() {
  return walk_of_listing_lines(1200, 4);
}

}  // namespace e2e
