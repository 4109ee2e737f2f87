/*
 * Checks the standard error of end-to-end runs. It splits the program's tagged report lines from
 * the notes about unexamined logs, and checks that the last report line is followed by the exact
 * header and by frame lines of the right shape. traceback_problem finds the last tagged line and
 * requires the header after it. It drops a closing notice that says the walk stopped early, then
 * hands each remaining line to frame_problem. sent_signal_endings keeps one static table of how
 * each user-sent signal ends a run.
 */
#include "report_shape.h"

#include <csignal>
#include <optional>
#include <regex>
#include <vector>

#include "frame/testing/traceback_lines.h"
#include "program_run.h"

namespace e2e {
namespace {

constexpr std::string_view kTag = "varnaby: ";
constexpr std::string_view kProgramImage = "varnaby";

// `word` left-aligned in a column of `width`, trailing blanks included.
std::string column(std::string_view word, size_t width) {
  std::string text(word);
  // Pads with blanks or cuts to the width: column("PC", 18) is "PC" followed by 16 blanks, and a
  // word longer than `width` loses its tail.
  text.resize(width, ' ');
  return text;
}

// The header is compared byte for byte. Its columns add up to 19+18+19+12+19 = 87 characters, and
// the trailing blanks of Source are part of it.
const std::string kHeader = column("Image", 19) + column("PC", 18) +
                            column("Routine", 19) + column("Line", 12) +
                            column("Source", 19);

// Within the columns of a frame line: image and routine left-aligned, the
// line right-aligned, then the source file's base name.
const std::regex kLeftAligned("[^ ]+ *");
// The line column has no leading zero, for example "      42" or "   Unknown".
const std::regex kLineNumber(" *([1-9][0-9]*|Unknown)");
const std::regex kBaseName("[^ /]+");

const std::string_view kClosingNotices[] = {
    "Stack trace terminated abnormally.",
    "Stack trace buffer overflow; further frames not shown.",
};

std::string frame_problem(const std::string& line) {
  const std::optional<frame::FrameLineColumns> columns =
      frame::frame_line_columns(line);
  if (!columns) return "not a frame line: '" + line + "'";
  const std::string image(columns->image), routine(columns->routine),
      number(columns->line), source(columns->source);
  if (!std::regex_match(image, kLeftAligned) ||
      !std::regex_match(routine, kLeftAligned) ||
      !std::regex_match(number, kLineNumber) ||
      !std::regex_match(source, kBaseName)) {
    return "frame columns out of shape: '" + line + "'";
  }
  // The program keeps no table of its own routines, lines and sources.
  if (image == column(kProgramImage, 17) &&
      (routine != column("Unknown", 17) || number != "   Unknown" ||
       source != "Unknown")) {
    return "the program's own frame names what it cannot know: '" + line + "'";
  }
  return {};
}

// After "varnaby: ", the directory named, if any; after the parenthesis,
// the names of the logs left out, if any.
const std::regex kUnexaminedNote(
    "varnaby: (.*: )?[0-9]+ of [0-9]+ listed logs were not examined "
    "\\([a-z ]*\\)(: .*)?; --all examines every one");

bool is_unexamined_note(const std::string& line) {
  return std::regex_match(line, kUnexaminedNote);
}

}  // namespace

std::vector<std::string> report_lines(std::string_view err) {
  std::vector<std::string> reports;
  for (const std::string& line : lines_of(err)) {
    // The unexamined note also opens with the tag, so it is kept out here. Only the text after the
    // tag is stored.
    if (line.starts_with(kTag) && !is_unexamined_note(line)) {
      reports.push_back(line.substr(kTag.size()));
    }
  }
  return reports;
}

std::string unexamined_notes(std::string_view err) {
  std::string notes;
  for (const std::string& line : lines_of(err)) {
    if (is_unexamined_note(line)) notes += line + "\n";
  }
  return notes;
}

std::string traceback_problem(std::string_view err) {
  if (!err.ends_with('\n')) return "standard error does not end in a newline";
  const std::vector<std::string> lines = lines_of(err);
  // Stays lines.size() when no line is tagged. The loop keeps the last match, so earlier tagged
  // lines such as warnings are not taken for the report.
  size_t report = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(kTag)) report = i;
  }
  if (report == lines.size()) return "no report line";
  // A report on the very last line has no room for a header.
  if (report + 1 >= lines.size() || lines[report + 1] != kHeader) {
    return "the report line is not followed by the traceback header '" +
           kHeader + "'";
  }
  size_t end = lines.size();
  bool cut_short = false;
  // A walk that stopped early ends in a blank line and one closing notice. Both are left out of
  // the frame checks: with 10 lines and the notice at index 9, frames run up to index 7.
  if (end >= 2 && lines[end - 2].empty()) {
    for (const std::string_view notice : kClosingNotices) {
      if (lines[end - 1] == notice) cut_short = true;
    }
    if (cut_short) end -= 2;
  }
  bool own_frame = false;
  for (size_t i = report + 2; i < end; ++i) {
    if (std::string problem = frame_problem(lines[i]); !problem.empty()) {
      return problem;
    }
    own_frame = own_frame || lines[i].starts_with(column(kProgramImage, 17));
  }
  // The program's entry is always among the active calls, unless the walk
  // says that it stopped early.
  if (!own_frame && !cut_short) return "no frame of the program itself";
  return {};
}

void PrintTo(const SignalEnding& ending, std::ostream* os) {
  *os << ending.name;
}

const std::vector<SignalEnding>& sent_signal_endings() {
  // Interrupt and termination report, then exit with status 1. Quit reports, then dies of SIGABRT,
  // with status 128 plus that signal. Hangup leaves no report and dies of SIGHUP.
  static const std::vector<SignalEnding> endings = {
      {"interrupt", SIGINT, {"error (69): process interrupted (SIGINT)"}, 1, 0},
      {"quit",
       SIGQUIT,
       {"error (79): process quit (SIGQUIT)"},
       128 + SIGABRT,
       SIGABRT},
      {"termination", SIGTERM, {"error (78): process killed (SIGTERM)"}, 1, 0},
      {"hangup", SIGHUP, {}, 128 + SIGHUP, SIGHUP},
  };
  return endings;
}

}  // namespace e2e
