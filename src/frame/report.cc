#include "frame/report.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>

#include "frame/stack_walk.h"

namespace frame {
namespace {

void (*g_exit_step)() = nullptr;
void (*g_step_before_report)() = nullptr;
FailureHandler g_failure_handler = nullptr;
volatile std::sig_atomic_t g_exit_step_started = 0;
volatile std::sig_atomic_t g_report_under_way = 0;
volatile std::sig_atomic_t g_traceback_under_way = 0;

// Static, not on the stack: a report may be written on the small signal
// stack after a stack overflow, and nothing here may allocate.
ReportBuffer g_buffer;

constexpr int kStandardError = 2;

ErrorMessage message_for(ErrorNumber number) {
  const ErrorMessage* found = find_error_message(number);
  // A number missing from the table is a caller's mistake; still end the run
  // with it rather than lose the report.
  return found != nullptr ? *found : ErrorMessage{number, Severity::severe, ""};
}

bool wants_traceback(Severity severity) {
  return severity == Severity::error || severity == Severity::severe;
}

void append_severity_prefix(ReportBuffer& buffer, const ErrorMessage& message) {
  static constexpr std::string_view kWords[] = {"", "info", "warning", "error",
                                                "severe"};
  buffer.append(": ");
  const auto severity = static_cast<size_t>(message.severity);
  if (severity == 0 || severity >= std::size(kWords)) return;
  buffer.append(kWords[severity]);
  buffer.append(" (");
  buffer.append_decimal(static_cast<int32_t>(message.number));
  buffer.append("): ");
}

// "%d" takes the unit, "%s" the file and "%%" is a percent sign; anything
// else is copied as it stands.
void fill_template(ReportBuffer& buffer, std::string_view text, int32_t unit,
                   std::string_view file) {
  for (;;) {
    const size_t percent = text.find('%');
    buffer.append(text.substr(0, percent));
    if (percent == std::string_view::npos) return;
    const char conversion =
        percent + 1 < text.size() ? text[percent + 1] : '\0';
    if (conversion == 'd') {
      buffer.append_decimal(unit);
    } else if (conversion == 's') {
      buffer.append(file);
    } else if (conversion == '%') {
      buffer.append("%");
    } else {
      buffer.append("%");
      text.remove_prefix(percent + 1);
      continue;
    }
    text.remove_prefix(percent + 2);
  }
}

// REQUIRES: the buffer is empty.
void append_report_line(ReportBuffer& buffer, const ErrorMessage& message,
                        int32_t unit, std::string_view file) {
  buffer.append(kRunTimeTag);
  append_severity_prefix(buffer, message);
  fill_template(buffer, message.text, unit, file);
  // Only an absurdly long file name gets here; cut it so that the line keeps
  // its end and the traceback its room.
  constexpr size_t kLongestLine = ReportBuffer::kCapacity - kTracebackReserve;
  if (buffer.overflowed() || buffer.size() >= kLongestLine) {
    buffer.truncate(kLongestLine - 1);
  }
  buffer.append("\n");
}

// The C library's text for the code, as perror() writes it in the program's
// "C" locale; strerrordesc_np() because strerror() may allocate.
void append_system_error_line(ReportBuffer& buffer, int sys_errno) {
  buffer.append(kRunTimeTag);
  buffer.append(": ");
  if (const char* text = strerrordesc_np(sys_errno)) {
    buffer.append(text);
  } else {
    buffer.append("Unknown error ");
    buffer.append_decimal(sys_errno);
  }
  buffer.append("\n");
}

void write_report(const ErrorMessage& message, int32_t unit,
                  std::string_view file, int sys_errno, WalkStart start) {
  // Only a fault lets a report begin while a traceback is being walked, and
  // then the walk itself has failed. Let the earlier report out as far as
  // it got; this one goes without a traceback.
  const bool nested_in_walk = g_traceback_under_way != 0;
  if (nested_in_walk) {
    g_buffer.append(kWalkFailedNotice);  // its room is always kept free
    g_buffer.write_to(kStandardError);
    g_traceback_under_way = 0;
  }
  // The system-error line is a write of its own, before the report.
  if (sys_errno != 0) {
    g_buffer.clear();
    append_system_error_line(g_buffer, sys_errno);
    g_buffer.write_to(kStandardError);
  }
  g_buffer.clear();
  append_report_line(g_buffer, message, unit, file);
  if (wants_traceback(message.severity) && !nested_in_walk) {
    g_traceback_under_way = 1;
    TracebackWriter writer(g_buffer);
    writer.finish(!walk_active_calls(writer, start));
    g_traceback_under_way = 0;
  }
  g_buffer.write_to(kStandardError);
}

}  // namespace

void set_exit_step(void (*exit_step)()) { g_exit_step = exit_step; }

void set_step_before_report(void (*step)()) { g_step_before_report = step; }

void set_failure_handler(FailureHandler handler) {
  g_failure_handler = handler;
}

void run_exit_step_once() {
  if (g_exit_step_started) return;
  g_exit_step_started = 1;
  if (g_exit_step != nullptr) g_exit_step();
}

bool claim_report() {
  if (g_report_under_way) return false;
  g_report_under_way = 1;
  return true;
}

// Not inlined: its frame address marks where the traceback's frames begin.
[[gnu::noinline]] void report_failure(ErrorNumber number, int32_t unit,
                                      std::string_view file, int sys_errno) {
  if (g_failure_handler != nullptr) {
    g_failure_handler(Failure{number, unit, file, sys_errno});
  }
  // Taken first: a failure within it reports through here once more.
  if (void (*const step)() = g_step_before_report; step != nullptr) {
    g_step_before_report = nullptr;
    step();
  }
  // Always reports, even when a report is under way: that is the exit step
  // failing to close a file, and its number is what the process ends with.
  claim_report();
  write_report(message_for(number), unit, file, sys_errno,
               WalkStart::below_frame(__builtin_dwarf_cfa()));
  run_exit_step_once();
  // _exit, not exit: every record is already written, nothing is buffered,
  // and this may be running in a signal handler's exit step.
  _exit(static_cast<int>(number));
}

void write_signal_report(ErrorNumber number, std::string_view fill) {
  write_report(message_for(number), 0, fill, 0, WalkStart::at_signal());
}

void compose_report(ReportBuffer& buffer, const ErrorMessage& message,
                    int32_t unit, std::string_view file,
                    std::span<const TracebackFrame> frames, bool walk_failed) {
  buffer.clear();
  append_report_line(buffer, message, unit, file);
  if (!wants_traceback(message.severity)) return;
  TracebackWriter writer(buffer);
  for (const TracebackFrame& frame : frames) {
    if (!writer.add(frame)) break;
  }
  writer.finish(walk_failed);
}

}  // namespace frame
