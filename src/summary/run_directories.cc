#include "summary/run_directories.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "frame/report.h"
#include "records/line_file.h"
#include "summary/row_writer.h"
#include "summary/run_driver.h"
#include "summary/run_settings.h"
#include "summary/screen.h"

namespace summary {
namespace {

// The number of the directory named on the command line in a report: it is
// no channel, and 0 is the one number no channel uses.
constexpr int kDirectoryUnit = 0;

// The status the shells give a process that a signal ended.
constexpr int kSignalStatusBase = 128;

// Enters `directory` and runs there; a directory that cannot be entered
// ends the process with the numbered report before anything is written.
[[noreturn]] void run_in(const char* directory) {
  run_settings().directory = directory;
  if (chdir(directory) != 0) {
    const int sys_errno = errno;
    frame::report_failure(frame::error_for_open(sys_errno), kDirectoryUnit,
                          directory, sys_errno);
  }
  run_driver();
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) {
    return kSignalStatusBase + WTERMSIG(wait_status);
  }
  return 1;
}

// The terminal's interrupt and quit reach the running child too, which
// reports them and ends. The parent only notes them while it waits, so the
// report is written once, and it starts no further directory. A signal
// ignored at start stays ignored.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void note_interrupt(int) { interrupted = 1; }

constexpr int kTerminalSignals[] = {SIGINT, SIGQUIT};
struct sigaction reports[std::size(kTerminalSignals)];

void note_terminal_signals() {
  struct sigaction note = {};
  note.sa_handler = note_interrupt;
  sigemptyset(&note.sa_mask);
  for (size_t i = 0; i < std::size(kTerminalSignals); ++i) {
    sigaction(kTerminalSignals[i], nullptr, &reports[i]);
    if (reports[i].sa_handler == SIG_IGN) continue;
    sigaction(kTerminalSignals[i], &note, nullptr);
  }
}

void report_terminal_signals() {
  for (size_t i = 0; i < std::size(kTerminalSignals); ++i) {
    sigaction(kTerminalSignals[i], &reports[i], nullptr);
  }
}

// Runs `directory` in a child process and returns its exit status.
int run_in_child(const char* directory) {
  const pid_t child = fork();
  if (child < 0) {
    const int sys_errno = errno;
    frame::report_failure(frame::ErrorNumber::insufficient_memory,
                          kDirectoryUnit, directory, sys_errno);
  }
  if (child == 0) {
    report_terminal_signals();
    run_in(directory);
  }
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return status_of(wait_status);
}

void write_heading(const char* directory, bool first) {
  if (!first) write_screen({""});
  write_screen({"==> ", records::TextPiece(directory), " <=="});
}

}  // namespace

int run_directories(const char* const* directories, int count) {
  write_row_header(run_settings().rows, run_settings().compare != nullptr);
  if (count == 0) run_driver();
  if (count == 1) run_in(directories[0]);
  int status = 0;
  for (int i = 0; i < count && interrupted == 0; ++i) {
    write_heading(directories[i], i == 0);
    note_terminal_signals();
    const int run_status = run_in_child(directories[i]);
    report_terminal_signals();
    if (status == 0) status = run_status;
  }
  // An interrupt the child did not report (it had ended) still ends the
  // program as an interrupt does.
  if (interrupted != 0 && status == 0) status = 1;
  return status;
}

}  // namespace summary
