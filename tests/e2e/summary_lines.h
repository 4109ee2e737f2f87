// summary_lines.h - the lines that every run writes around the scan's own.
//
// Tests that generate their inputs build the expected standard output and
// log.res from the lines that the walk over the examined entries produces;
// the banner, the count lines, the totals, the final line and the warning
// are the same for all of them and are laid out here, column by column.
#ifndef VARNABY_TESTS_E2E_SUMMARY_LINES_H_
#define VARNABY_TESTS_E2E_SUMMARY_LINES_H_

#include <string>
#include <string_view>

namespace e2e {

// The 14-column field of the totals: 3 decimals rounded from the exact
// 4-byte value, right-aligned; 14 asterisks when the text is wider.
std::string fixed_point_field(float value);

// What one run writes, given the lines of the walk (each ending in LF).
struct ExpectedRun {
  int listing_lines = 0;     // lines the program read from list_log
  int failures = 0;          // missing files, no control file, bad end
  float cpu_seconds = 0.0f;  // the 4-byte sum, in entry order
  std::string walk_out;      // walk lines on standard output
  std::string walk_log_res;  // walk lines in log.res

  // The percentage of failed entries, in 4-byte reals, exceeds 20.
  bool warns() const;
  std::string standard_output() const;
  std::string log_res() const;
};

// A 150-column field made of `text`: cut, or padded with blanks.
std::string field150(std::string_view text);
// `text` without its trailing blanks.
std::string without_trailing_blanks(std::string_view text);

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_SUMMARY_LINES_H_
