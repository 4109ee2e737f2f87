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

namespace e2e {

namespace fs = std::filesystem;

// a1.log .. a5.log: empty logs that take listing lines 1-5.
void add_leading_fillers(const fs::path& dir);
// z1.log, z2.log: empty logs that take the last two listing lines.
void add_trailing_fillers(const fs::path& dir);

void make_dangling_link(const fs::path& dir);
void make_empty_directory_x_log(const fs::path& dir);
void make_directory_entries(const fs::path& dir);
void make_links_to_logs(const fs::path& dir);
void make_old_results(const fs::path& dir);
void make_results_read_only(const fs::path& dir);
void make_results_directory(const fs::path& dir);
void make_log_unreadable(const fs::path& dir);
void make_odd_byte_logs(const fs::path& dir);
void make_long_line_logs(const fs::path& dir);
void make_503_listing_lines(const fs::path& dir);

// The walk lines of make_503_listing_lines: what the run writes for the
// examined entries 6..500, to standard output and to log.res.
struct WalkLines {
  std::string out;
  std::string log_res;
};
WalkLines walk_of_503_listing_lines();

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_CASE_INPUTS_H_
