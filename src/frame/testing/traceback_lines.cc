/*
 * Reads a report's frame lines back. frame_line_columns checks one line's fixed layout and returns
 * views into it. shown_frames finds the traceback header, splits each following line into columns,
 * trims blanks and parses the hexadecimal address into an owned ShownFrame. Reading stops at the
 * first line that does not fit the layout, such as the blank line that opens a closing notice.
 */
#include "frame/testing/traceback_lines.h"

#include <algorithm>

#include "frame/traceback.h"

namespace frame {
namespace {

std::string trim_blanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(
      text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

// Columns: image 17, address 16, routine 17, line 10, then the source; two
// blanks between each.
std::optional<FrameLineColumns> frame_line_columns(std::string_view line) {
  constexpr size_t kAddress = 19, kRoutine = 37, kLine = 56, kSource = 68;
  if (line.size() < kSource) return std::nullopt;
  for (size_t gap : {kAddress - 2, kRoutine - 2, kLine - 2, kSource - 2}) {
    if (line.substr(gap, 2) != "  ") return std::nullopt;
  }
  const std::string_view address = line.substr(kAddress, 16);
  if (address.find_first_not_of("0123456789ABCDEF") != std::string_view::npos) {
    return std::nullopt;
  }
  // The views point into `line`, so they are valid only while the caller's text lives.
  return FrameLineColumns{line.substr(0, 17), address,
                          line.substr(kRoutine, 17), line.substr(kLine, 10),
                          line.substr(kSource)};
}

std::vector<ShownFrame> shown_frames(std::string_view report) {
  std::vector<ShownFrame> frames;
  const size_t header = report.find(kTracebackHeader);
  if (header == std::string_view::npos) return frames;
  report.remove_prefix(header + kTracebackHeader.size());
  while (!report.empty()) {
    const std::string_view line = report.substr(0, report.find('\n'));
    const std::optional<FrameLineColumns> columns = frame_line_columns(line);
    if (!columns) break;
    frames.push_back({trim_blanks(columns->image),
                      std::stoull(std::string(columns->address), nullptr, 16),
                      trim_blanks(columns->routine), trim_blanks(columns->line),
                      std::string(columns->source)});
    report.remove_prefix(std::min(line.size() + 1, report.size()));
  }
  return frames;
}

}  // namespace frame
