// traceback_lines.h - reads the frame lines of a traceback back.
//
// The one reader of the traceback's layout for the tests of every layer:
// the frame's own tests take the calls it lists apart, the end-to-end tests
// check the shape of each column.
#ifndef VARNABY_FRAME_TESTING_TRACEBACK_LINES_H_
#define VARNABY_FRAME_TESTING_TRACEBACK_LINES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frame {

// The columns of one frame line as written, blanks kept: image and routine
// in 17 columns each, the address in 16, the line number in 10, then the
// source.
struct FrameLineColumns {
  std::string_view image;
  std::string_view address;
  std::string_view routine;
  std::string_view line;
  std::string_view source;
};

// The columns of `line` (without its newline); nullopt when it is not laid
// out as a frame line: two blanks between the columns and the address in
// upper-case hexadecimal digits.
std::optional<FrameLineColumns> frame_line_columns(std::string_view line);

// One frame line of a traceback, split into its columns (blanks trimmed).
struct ShownFrame {
  std::string image;
  uint64_t address = 0;
  std::string routine;
  std::string line;
  std::string source;
};

// The frame lines of a report: every line after the traceback header up to
// the first line that is not a frame line (a notice, or the end).
std::vector<ShownFrame> shown_frames(std::string_view report);

}  // namespace frame

#endif  // VARNABY_FRAME_TESTING_TRACEBACK_LINES_H_
