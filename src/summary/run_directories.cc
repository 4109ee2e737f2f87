#include "summary/run_directories.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Runs `directory` in a child process and returns its exit status.
int run_in_child(const char* directory) {
  const pid_t child = fork();
  if (child < 0) {
    const int sys_errno = errno;
    frame::report_failure(frame::ErrorNumber::insufficient_memory,
                          kDirectoryUnit, directory, sys_errno);
  }
  if (child == 0) run_in(directory);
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
  write_row_header(run_settings().rows);
  if (count == 0) run_driver();
  if (count == 1) run_in(directories[0]);
  int status = 0;
  for (int i = 0; i < count; ++i) {
    write_heading(directories[i], i == 0);
    const int run_status = run_in_child(directories[i]);
    if (status == 0) status = run_status;
  }
  return status;
}

}  // namespace summary
