// summary_lines.h - the lines that a run writes, laid out column by column.
//
// Tests that generate their inputs build the expected standard output and
// log.res from the lines that the walk over the examined entries produces;
// the banner, the count lines, the totals, the final line and the warning
// are the same for all of them. The walk lines of the usual endings of a
// log are laid out here too.
#ifndef VARNABY_TESTS_E2E_SUMMARY_LINES_H_
#define VARNABY_TESTS_E2E_SUMMARY_LINES_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace e2e {

// The 14-column field of the totals: 3 decimals rounded from the exact
// 4-byte value, right-aligned; 14 asterisks when the text is wider.
std::string fixed_point_field(float value);

// The walk's lines for some examined entries, on each stream.
struct WalkLines {
  std::string out;      // on standard output
  std::string log_res;  // in log.res
};
WalkLines operator+(const WalkLines& a, const WalkLines& b);
WalkLines& operator+=(WalkLines& a, const WalkLines& b);

// The screen's first five lines: an empty line, the three banner lines and
// an empty line; all that a run ended before its count line shows.
std::string banner_lines();

// What one run writes, given the lines of the walk (each ending in LF).
struct ExpectedRun {
  int listing_lines = 0;     // lines the program read from list_log
  int failures = 0;          // missing files, no control file, bad end
  float cpu_seconds = 0.0f;  // the 4-byte sum, in entry order
  WalkLines walk;
  // A report ended the run after the walk: no totals, no final line.
  bool ends_in_report = false;
  // --all: every listing line is examined.
  bool all_entries = false;
  // The names of the listing lines left out, as the not-examined line
  // gives them (left_out_names).
  std::string left_out;

  // The percentage of failed entries, in 4-byte reals, exceeds 20.
  bool warns() const;
  std::string standard_output() const;
  std::string log_res() const;
  // On standard error: the count of listed logs left unexamined.
  std::string unexamined_note() const;
};

// The line on standard error after a run that completes with a listing of
// `listing_lines` lines: how many of them the rule of position left
// unexamined, and `names`, theirs; empty with --all or an empty listing.
// `directory` is the directory the command line named, if any.
std::string unexamined_note(int listing_lines, bool all_entries = false,
                            std::string_view names = {},
                            std::string_view directory = {});

// The names that the not-examined line gives for the listing `listing`
// (list_log's bytes): of each non-blank line that a run without --all
// leaves out (the first five and the last two; every one of seven or
// fewer), the text after its last blank, separated by blanks.
std::string left_out_names(std::string_view listing);

// The walk lines of one examined log, by how it ended; `control_file` is
// the name that its control-file line gives, ".pcr" included.
//
// Summarised, in log.res alone: "Normal end for" the control file, in 50
// columns, then "> CPU:" and the first 12 columns of `cpu_text`; then,
// when `factor` is given, "> Chi2:" and the factor after the summary's
// trailing blanks.
WalkLines summarised(std::string_view control_file, std::string_view cpu_text,
                     std::optional<std::string_view> factor = std::nullopt);
// No normal end after the control-file line.
WalkLines bad_end(std::string_view control_file);
// A normal end but no CPU time.
WalkLines no_cpu_time(std::string_view control_file);
// No control-file line in the log `log`.
WalkLines no_control_file(std::string_view log);
// The listed name `log` is no file; on standard output alone.
WalkLines not_found(std::string_view log);

// `text` in a field of `width` columns: cut, or padded with blanks.
std::string padded(std::string_view text, size_t width);
// A 150-column field made of `text`: cut, or padded with blanks.
std::string field150(std::string_view text);
// `text` without its trailing blanks.
std::string without_trailing_blanks(std::string_view text);

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_SUMMARY_LINES_H_
