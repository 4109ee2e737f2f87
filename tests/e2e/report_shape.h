// report_shape.h - checks the traceback that ends a fatal report.
//
// A run that ends in a report leaves, at the end of standard error, the
// report line (opened by "varnaby: "), the traceback header and one frame
// line per active call. The frame addresses and the calls listed depend on
// the build, so the frames are checked by their shape, the header byte for
// byte.
#ifndef VARNABY_TESTS_E2E_REPORT_SHAPE_H_
#define VARNABY_TESTS_E2E_REPORT_SHAPE_H_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The lines of standard error that the program's reports open, each
// without that opening; the shell's own messages are not the program's,
// and the count of listed logs left unexamined is no report.
std::vector<std::string> report_lines(std::string_view err);

// The lines of standard error that count the listed logs a run left
// unexamined, whole, each with its line feed.
std::string unexamined_notes(std::string_view err);

// The first way in which the end of `err` is not a report line followed by
// a well-formed traceback, as a message; empty when it is.
std::string traceback_problem(std::string_view err);

// How a run ends by a signal that a user sends it: the report lines (none
// for a hangup, whose default action ends the run), the exit status and
// the signal that the process died of (0 when it exited).
struct SignalEnding {
  const char* name;
  int signo;
  std::vector<std::string> reports;
  int exit_status;
  int killed_by;
};

void PrintTo(const SignalEnding& ending, std::ostream* os);

// The endings by SIGINT, SIGQUIT, SIGTERM and SIGHUP, in that order.
const std::vector<SignalEnding>& sent_signal_endings();

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_REPORT_SHAPE_H_
