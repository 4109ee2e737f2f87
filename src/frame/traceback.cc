#include "frame/traceback.h"

#include <algorithm>
#include <cassert>

namespace frame {
namespace {

constexpr std::string_view kUnknown = "Unknown";
constexpr size_t kNameColumns = 17;
constexpr size_t kLineColumns = 10;
constexpr int kAddressDigits = 16;
constexpr std::string_view kGap = "  ";

std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view known_or_unknown(std::string_view text) {
  return text.empty() ? kUnknown : text;
}

// Left-aligned, cut to `width`, blank-padded to `width`.
void append_left(ReportBuffer& buffer, std::string_view text, size_t width) {
  text = text.substr(0, width);
  buffer.append(text);
  buffer.append_blanks(width - text.size());
}

// Right-aligned in `width`; a longer text keeps its first `width` bytes.
void append_right(ReportBuffer& buffer, std::string_view text, size_t width) {
  text = text.substr(0, width);
  buffer.append_blanks(width - text.size());
  buffer.append(text);
}

}  // namespace

void append_frame_line(ReportBuffer& buffer, const TracebackFrame& frame) {
  append_left(buffer, known_or_unknown(base_name(frame.image)), kNameColumns);
  buffer.append(kGap);
  buffer.append_hex(frame.address, kAddressDigits);
  buffer.append(kGap);
  append_left(buffer, known_or_unknown(frame.routine), kNameColumns);
  buffer.append(kGap);
  char digits[kMaxDecimalDigits];
  const std::string_view line =
      frame.line > 0
          ? std::string_view(digits, format_decimal(frame.line, digits))
          : kUnknown;
  append_right(buffer, line, kLineColumns);
  buffer.append(kGap);
  buffer.append(known_or_unknown(base_name(frame.source)));
  buffer.append("\n");
}

TracebackWriter::TracebackWriter(ReportBuffer& buffer) : buffer_(buffer) {
  assert(buffer_.room() >= kTracebackReserve);
  buffer_.append(kTracebackHeader);
}

bool TracebackWriter::add(const TracebackFrame& frame) {
  if (full_) return false;
  const size_t line_start = buffer_.size();
  append_frame_line(buffer_, frame);
  // A notice must still fit after this line, so that the traceback always
  // ends in whole lines and, when cut, says that it was.
  if (!buffer_.overflowed() && buffer_.room() >= kBufferFullNotice.size()) {
    return true;
  }
  buffer_.truncate(line_start);
  buffer_.append(kBufferFullNotice);
  full_ = true;
  return false;
}

void TracebackWriter::finish(bool walk_failed) {
  if (walk_failed && !full_) buffer_.append(kWalkFailedNotice);
}

}  // namespace frame
