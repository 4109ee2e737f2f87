// traceback.h - the table of active calls that follows a fatal report line.
//
// A header line, then one line per call, innermost first, in fixed columns:
// image, code address, routine, line number, source file. What is not known
// shows as "Unknown". The traceback never grows past the report buffer: it
// stops at the last whole line that fits and says so.
#ifndef VARNABY_FRAME_TRACEBACK_H_
#define VARNABY_FRAME_TRACEBACK_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/report_buffer.h"

namespace frame {

// One active call. Empty names and a line of 0 are unknown.
struct TracebackFrame {
  std::string_view image;  // path of the executable or library
  uintptr_t address = 0;   // code address
  std::string_view routine;
  int64_t line = 0;
  std::string_view source;  // path of the source file
};

inline constexpr std::string_view kTracebackHeader =
    "Image              PC                Routine            Line        "
    "Source             \n";
inline constexpr std::string_view kWalkFailedNotice =
    "\nStack trace terminated abnormally.\n";
inline constexpr std::string_view kBufferFullNotice =
    "\nStack trace buffer overflow; further frames not shown.\n";

// What a report line must leave free in the buffer: the header and the
// longer of the two closing notices.
inline constexpr size_t kTracebackReserve =
    kTracebackHeader.size() + kBufferFullNotice.size();
static_assert(kBufferFullNotice.size() >= kWalkFailedNotice.size());

// Appends one frame line, newline included.
void append_frame_line(ReportBuffer& buffer, const TracebackFrame& frame);

// Appends a traceback to a buffer that holds a report line: the header on
// construction, then whole frame lines for as long as they fit together with
// a closing notice.
class TracebackWriter {
 public:
  // REQUIRES: buffer.room() >= kTracebackReserve.
  explicit TracebackWriter(ReportBuffer& buffer);
  TracebackWriter(const TracebackWriter&) = delete;
  TracebackWriter& operator=(const TracebackWriter&) = delete;

  // Appends the frame's line. When it does not fit, appends the buffer-full
  // notice instead and returns false; every later call does nothing and
  // returns false as well.
  bool add(const TracebackFrame& frame);

  // Ends the traceback: a walk that failed gets its notice after the last
  // frame, unless the buffer-full notice already closed the traceback.
  void finish(bool walk_failed);

 private:
  ReportBuffer& buffer_;
  bool full_ = false;
};

}  // namespace frame

#endif  // VARNABY_FRAME_TRACEBACK_H_
