// case_inputs.h - inputs that cannot sit in a case folder as plain files.
//
// Links, empty directories, permissions, bytes such as CR, NUL and 0x1A,
// lines of hundreds of kilobytes and listings of hundreds of files are made
// here, in the case's working directory, after the folder's input/ has been
// copied there. Each function's comment says what it makes; the expected
// files of its case are written against exactly these bytes.
#ifndef VARNABY_TESTS_E2E_CASE_INPUTS_H_
#define VARNABY_TESTS_E2E_CASE_INPUTS_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "summary_lines.h"

namespace e2e {

namespace fs = std::filesystem;

// a1.log .. a5.log: empty logs that take listing lines 1-5.
void add_leading_fillers(const fs::path& dir);
// z1.log, z2.log: empty logs that take the last two listing lines.
void add_trailing_fillers(const fs::path& dir);
// Both: the examined listing lines are then exactly the test's own logs.
void add_fillers_around(const fs::path& dir);
// The logs that the not-examined line names for a listing with the
// fillers around: every one of them.
inline constexpr std::string_view kFillerNames =
    "a1.log a2.log a3.log a4.log a5.log z1.log z2.log";

// `format` (a printf format of one int) with `k`: the names of numbered
// logs, which sort in listing order when the number is zero-padded.
std::string numbered(const char* format, int k);

// A normal run's log: control file `stem`, a line with Rp and the Chi2
// factor kNormalLogFactor, a normal end and "CPU Time:" followed by `cpu`.
std::string normal_log(std::string_view stem, std::string_view cpu);
inline constexpr std::string_view kNormalLogFactor = "  1.50";
// A log that the scan reads forward to its end only, so that it may be a
// FIFO, which cannot be stepped back on: a normal end but no CPU time.
inline constexpr std::string_view kPipedLog =
    "Control file *.pcr: first\n"
    " Normal end of refinement\n";

void make_dangling_link(const fs::path& dir);
void make_directory_entries(const fs::path& dir);
void make_link_named_like_the_pattern(const fs::path& dir);
void make_links_to_logs(const fs::path& dir);
void make_old_results(const fs::path& dir);
void make_results_read_only(const fs::path& dir);
void make_results_directory(const fs::path& dir);
void make_log_unreadable(const fs::path& dir);
void make_odd_byte_logs(const fs::path& dir);
void make_long_line_logs(const fs::path& dir);
void make_long_names(const fs::path& dir);
// Listings of 600 and 1200 lines: l0001.log .. l0600.log (or l1200.log),
// examined past the 500 lines that the listing table holds at a time.
// Entries 6..N-2 are missing files (every fifth of 600, every fourth of
// 1200) and normal runs of 0.25 seconds; the last two runs, never
// examined, would add 1000 seconds each.
void make_600_listing_lines(const fs::path& dir);
void make_1200_listing_lines(const fs::path& dir);

// The walk lines of those listings: what the run writes for the examined
// entries 6..N-2, to standard output and to log.res.
WalkLines walk_of_600_listing_lines();
WalkLines walk_of_1200_listing_lines();

// Puts a stand-in ls in `dir`/../bin, which the case runs with first on
// its PATH: it writes the real listing followed by an empty line, "x.log:"
// and "total 0".
void add_lines_after_listing(const fs::path& dir);

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_CASE_INPUTS_H_
