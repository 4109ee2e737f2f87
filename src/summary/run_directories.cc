#include "summary/run_directories.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "frame/report.h"
#include "frame/signal_reports.h"
#include "records/line_file.h"
#include "summary/ending_signals.h"
#include "summary/report_page.h"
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
[[noreturn]] void run_in(const RunSettings& settings, const char* directory) {
  RunSettings own = settings;
  own.directory = directory;
  own.directory_named = true;
  if (chdir(directory) != 0) {
    const int sys_errno = errno;
    frame::report_failure(frame::error_for_open(sys_errno), kDirectoryUnit,
                          directory, sys_errno);
  }
  run_driver(own);
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) {
    return kSignalStatusBase + WTERMSIG(wait_status);
  }
  return 1;
}

// The signals that end a run. The terminal's keys reach the running child
// too, which reports them and ends; sent to the parent alone (as a script's
// "kill $!" does) they are handed on to the child, which ends as it would
// have ended by them. The parent notes them, waits for the child, starts no
// further directory and ends as the child ended, so the report is the
// child's, written once. A signal ignored at start stays ignored.
struct sigaction g_own_actions[std::size(kEndingSignals)];

// Written by the parent's handler, read by the parent between its calls:
// the ending signal last noted (0: none), and the child that runs a
// directory (0: none; a child ended but not yet waited for still counts,
// so its number never names another process).
volatile std::sig_atomic_t g_ending_signal = 0;
volatile std::sig_atomic_t g_child = 0;

void hand_on_to_child(int signo) {
  const int saved_errno = errno;
  g_ending_signal = signo;
  const pid_t child = static_cast<pid_t>(g_child);
  if (child > 0) kill(child, signo);
  errno = saved_errno;
}

void hand_on_ending_signals() {
  struct sigaction hand_on = {};
  hand_on.sa_handler = hand_on_to_child;
  hand_on.sa_mask = ending_signals();
  hand_on.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], nullptr, &g_own_actions[i]);
    if (frame::is_ignored(kEndingSignals[i])) continue;
    sigaction(kEndingSignals[i], &hand_on, nullptr);
  }
}

void restore_own_actions() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &g_own_actions[i], nullptr);
  }
}

// Starts the child for `directory`. The ending signals are blocked until
// it is known as g_child in the parent and has the program's own actions
// back in the child, so a signal never meets the wrong handler: one that
// came meanwhile waits, and is then taken as it should be. Returns 0, and
// starts none, when an ending signal came since the last look.
pid_t start_child(const RunSettings& settings, const char* directory) {
  const EndingSignalsHeld blocked;
  if (g_ending_signal != 0) return 0;
  const pid_t child = fork();
  if (child < 0) {
    const int sys_errno = errno;
    frame::report_failure(frame::ErrorNumber::insufficient_memory,
                          kDirectoryUnit, directory, sys_errno);
  }
  if (child == 0) {
    restore_own_actions();
    sigprocmask(SIG_SETMASK, &blocked.before(), nullptr);
    run_in(settings, directory);
  }
  g_child = child;
  return child;
}

// Waits for `child` to end and returns its wait status. It is waited for
// without being reaped first, so that its number names no other process
// while a signal may still be handed on to it.
int wait_for_child(pid_t child) {
  siginfo_t info = {};
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) <
         0) {
    if (errno != EINTR) break;
  }
  {
    const EndingSignalsHeld blocked;
    g_child = 0;
  }
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return wait_status;
}

// Runs `directory` in a child process and returns its exit status. After
// an ending signal, the parent ends here as the child ended.
int run_in_child(const RunSettings& settings, const char* directory) {
  const pid_t child = start_child(settings, directory);
  if (child == 0) return 0;  // the noted signal ends the program next
  const int wait_status = wait_for_child(child);
  if (wait_status < 0) return 1;
  if (g_ending_signal != 0 && WIFSIGNALED(wait_status)) {
    frame::end_by_default_action(WTERMSIG(wait_status));
  }
  return status_of(wait_status);
}

// An ending signal that no child took (it came between two directories, or
// after the child had ended) ends the program as it would have ended a
// single run, with its own report.
void end_by_noted_signal() {
  const int signo = g_ending_signal;
  restore_own_actions();
  if (signo != 0) raise(signo);
}

// Also before what --stdout writes, which is no screen line, but not
// before rows, which a script reads whole.
void write_heading(const RunSettings& settings, const char* directory,
                   bool first) {
  if (settings.rows != RowFormat::none) return;
  if (!first) records::write_record(records::kStandardOutput, {""});
  records::write_record(records::kStandardOutput,
                        {"==> ", records::TextPiece(directory), " <=="});
}

}  // namespace

int run_directories(RunSettings settings, const char* const* directories,
                    int count) {
  write_row_header(settings.rows, settings.compare != nullptr);
  PageFile& page = settings.page;
  if (page.path != nullptr) {
    page.put_in_place_by_run = count <= 1;
    start_page(page, directories, count);
  }
  if (count == 0) run_driver(settings);
  if (count == 1) run_in(settings, directories[0]);
  // A SIGCHLD that the caller left ignored would have each child reaped
  // unseen and its status lost (the wait fails): the parent takes the
  // default, as the listing does, and its children keep it.
  frame::take_default_action(SIGCHLD);
  hand_on_ending_signals();
  int status = 0;
  for (int i = 0; i < count && g_ending_signal == 0; ++i) {
    write_heading(settings, directories[i], i == 0);
    const int run_status = run_in_child(settings, directories[i]);
    if (status == 0) status = run_status;
    // The child that an ending signal reached ended by it, and so does the
    // program: with the child's status when it reported the signal.
    if (g_ending_signal != 0 && run_status != 0) return run_status;
  }
  end_by_noted_signal();
  // The page only when every directory's run completed.
  if (status == 0 && page.path != nullptr) put_page_in_place(page);
  return status;
}

}  // namespace summary
