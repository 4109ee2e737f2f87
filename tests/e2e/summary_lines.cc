/*
 * Builds the exact text an end-to-end run is expected to write, so tests can compare standard
 * output, log.res and standard error byte for byte. Each examined log contributes a WalkLines
 * pair, holding its screen text and its log.res text, from summarised, bad_end, no_cpu_time,
 * no_control_file or not_found. These pairs are joined with + and +=. ExpectedRun wraps the joined
 * walk in the banner and the count line, and adds CPU totals unless the run ends in a report.
 * left_out_names and unexamined_note rebuild the standard-error note about listing lines left
 * unexamined.
 */
#include "summary_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace e2e {
namespace {

constexpr std::string_view kBanner =
    "                =========Program Varnaby=========\n"
    "     Program to extract information from Zentrova LOG files\n"
    "                ========= Quorvex 2000  =========\n";

// The integer of a count line: 12 columns, right-aligned, then the blank
// that separates a number from the text after it.
std::string count_field(int value) {
  // Sixteen bytes hold the twelve columns, the blank, any int and the terminator. A wider number
  // widens the field rather than being cut, so 1234 gives eight blanks, "1234" and a blank.
  char text[16];
  std::snprintf(text, sizeof text, "%12d ", value);
  return text;
}

std::string totals(float seconds) {
  // For example, 90 seconds gives 1.5 minutes, written as "         1.500".
  const float minutes = seconds / 60.0f;
  return " => Total CPU Time:" + fixed_point_field(seconds) + " seconds\n" +
         " =>                " + fixed_point_field(minutes) + " minutes\n";
}

}  // namespace

// Every result is fourteen columns wide: NaN and the infinities as fixed words, and a value too
// wide as fourteen asterisks. For example, 1e12 prints 17 characters and so becomes stars.
std::string fixed_point_field(float value) {
  if (std::isnan(value)) return "           NaN";
  if (std::isinf(value)) return value > 0 ? "      Infinity" : "     -Infinity";
  // -0.0f compares equal to 0.0f, so this assignment swaps in positive zero.
  if (value == 0.0f) value = 0.0f;  // a negative zero is written unsigned
  // printf rounds the exact binary value, ties to even, as the field does.
  char text[64];
  std::snprintf(text, sizeof text, "%14.3f", static_cast<double>(value));
  const std::string field = text;
  return field.size() > 14 ? std::string(14, '*') : field;
}

std::string banner_lines() { return "\n" + std::string(kBanner) + "\n"; }

bool ExpectedRun::warns() const {
  // With 17 listing lines and 3 failures the share is 30, which warns. With 7 lines the float
  // division gives infinity, which warns, or NaN for no failures, which does not.
  const float percent = static_cast<float>(failures) * 100.0f /
                        static_cast<float>(listing_lines - 7);
  return percent > 20.0f;
}

std::string ExpectedRun::standard_output() const {
  std::string out = banner_lines();
  out += " File: List_log contains " + count_field(listing_lines) + " lines\n";
  out += walk.out;
  // A run ending in a report writes neither totals nor the result lines.
  if (ends_in_report) return out;
  out += totals(cpu_seconds);
  out += "   FINAL RESULTS IN FILE: log.res\n";
  if (warns()) {
    out +=
        "   \n"
        "   WARNING: If your system is not Windows NT/2000/XP the log.res "
        "file is not correct\n"
        "   LOOK INTO individual *.log files!\n";
  }
  return out;
}

std::string ExpectedRun::unexamined_note() const {
  if (ends_in_report) return {};
  return e2e::unexamined_note(listing_lines, all_entries, left_out);
}

std::string unexamined_note(int listing_lines, bool all_entries,
                            std::string_view names,
                            std::string_view directory) {
  // No note when every entry is examined or the listing is empty.
  if (all_entries || listing_lines == 0) return {};
  // The first five and the last two lines; all of them when they overlap.
  const bool none_examined = listing_lines <= 7;
  // A 10-line listing gives "7 of 10", and a 5-line one gives "5 of 5".
  const int unexamined = none_examined ? listing_lines : 7;
  std::string note = "varnaby: ";
  if (!directory.empty()) note += std::string(directory) + ": ";
  return note + std::to_string(unexamined) + " of " +
         std::to_string(listing_lines) + " listed logs were not examined (" +
         (none_examined ? "every line of a listing of seven lines or fewer"
                        : "the first five and the last two lines of the "
                          "listing") +
         (names.empty() ? ")" : "): " + std::string(names)) +
         "; --all examines every one\n";
}

std::string left_out_names(std::string_view listing) {
  std::vector<std::string_view> lines;
  // Splits on newlines; a final newline adds no empty line, because the loop stops once nothing is
  // left.
  while (!listing.empty()) {
    const size_t end = listing.find('\n');
    lines.push_back(listing.substr(0, end));
    if (end == std::string_view::npos) break;
    listing.remove_prefix(end + 1);
  }
  const size_t count = lines.size();
  std::string names;
  for (size_t k = 1; k <= count; ++k) {
    if (k >= 6 && k + 2 <= count) continue;
    // As the walk reads it: at most 4864 columns, blanks trimmed, the name
    // after the last blank held to 4096 bytes.
    std::string_view line = lines[k - 1].substr(0, 4864);
    const size_t first = line.find_first_not_of(' ');
    // A line of blanks only gives no name.
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(' ') + 1 - first);
    const size_t blank = line.rfind(' ');
    const std::string_view name =
        (blank == std::string_view::npos ? line : line.substr(blank + 1))
            .substr(0, 4096);
    if (!names.empty()) names += ' ';
    names += name;
  }
  return names;
}

std::string ExpectedRun::log_res() const {
  std::string res = banner_lines();
  res += "  => The file: List_log contains " + count_field(listing_lines) +
         " lines\n";
  res += " \n";
  res += walk.log_res;
  if (ends_in_report) return res;
  res += totals(cpu_seconds);
  return res;
}

WalkLines operator+(const WalkLines& a, const WalkLines& b) {
  return {a.out + b.out, a.log_res + b.log_res};
}

WalkLines& operator+=(WalkLines& a, const WalkLines& b) {
  a.out += b.out;
  a.log_res += b.log_res;
  return a;
}

WalkLines summarised(std::string_view control_file, std::string_view cpu_text,
                     std::optional<std::string_view> factor) {
  // "Normal end for" and the file name take fifty columns, and the CPU text is held to twelve.
  std::string summary =
      padded("Normal end for " + std::string(control_file), 50) +
      "> CPU:" + padded(cpu_text.substr(0, 12), 12);
  if (factor) {
    // With a factor, the padding after the CPU text is dropped before "> Chi2:".
    summary =
        without_trailing_blanks(summary) + "> Chi2:" + std::string(*factor);
  }
  // Only log.res gets this line; the screen part stays empty.
  return {"", " => " + field150(summary) + "\n"};
}

WalkLines bad_end(std::string_view control_file) {
  const std::string head = " => Bad end for file: ";
  // The screen gets the bare name, and log.res gets it padded or cut to 150 columns.
  return {head + std::string(control_file) + "\n",
          head + field150(control_file) + "\n"};
}

WalkLines no_cpu_time(std::string_view control_file) {
  const std::string head = " => No CPU calculation for: ";
  const std::string summary = "Normal end for " + std::string(control_file);
  return {head + summary + "\n", head + field150(summary) + "\n"};
}

WalkLines no_control_file(std::string_view log) {
  const std::string head = " => PCR file not found in: ";
  return {head + std::string(log) + "\n", head + padded(log, 50) + "\n"};
}

WalkLines not_found(std::string_view log) {
  // Only the screen reports a missing log.
  return {" => File " + std::string(log) + " not found!\n", ""};
}

std::string padded(std::string_view text, size_t width) {
  // Cuts to `width`, then pads with blanks: "ab" at width 4 gives "ab  ".
  std::string field(text.substr(0, std::min(text.size(), width)));
  field.resize(width, ' ');
  return field;
}

std::string field150(std::string_view text) { return padded(text, 150); }

std::string without_trailing_blanks(std::string_view text) {
  size_t length = text.size();
  while (length > 0 && text[length - 1] == ' ') --length;
  return std::string(text.substr(0, length));
}

}  // namespace e2e
