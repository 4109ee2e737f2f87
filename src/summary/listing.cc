#include "summary/listing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/error_table.h"
#include "frame/report.h"
#include "frame/signal_reports.h"
#include "records/aside_file.h"
#include "records/file_lock.h"
#include "records/line_buffer.h"
#include "records/line_file.h"
#include "records/line_file_opening.h"
#include "summary/ending_signals.h"

extern char** environ;

namespace summary {
namespace {

using frame::ErrorNumber;
using records::kListingChannel;
using records::TextPiece;

// What the exit step and the hangup handler must undo, kept where a signal
// handler may read it: the listing's process group (0: none).
volatile std::sig_atomic_t g_group = 0;

// A hangup ends the program without a report, as its default action does;
// while the listing is made it first ends the listing.
void handle_hangup(int) {
  abandon_listing();
  records::discard_aside_files();
  frame::end_by_default_action(SIGHUP);
}

// The action of `signo` while the listing is made; the earlier one comes
// back when it goes. A SIGHUP ignored at start (nohup) stays ignored.
class ListingSignalAction {
 public:
  ListingSignalAction(int signo, void (*handler)(int)) : signo_(signo) {
    if (signo == SIGHUP && frame::is_ignored(signo)) return;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = sigaction(signo, &action, &before_) == 0;
  }
  ListingSignalAction(const ListingSignalAction&) = delete;
  ListingSignalAction& operator=(const ListingSignalAction&) = delete;
  ~ListingSignalAction() {
    if (installed_) sigaction(signo_, &before_, nullptr);
  }

 private:
  int signo_;
  struct sigaction before_ = {};
  bool installed_ = false;
};

// A descriptor past the standard ones: a closed standard output must stay
// closed, not become the listing.
int above_standard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

// The file the listing is written to: aside, in the working directory, to
// be put in place as `name` when the run completes; or, when the run writes
// no file there, in memory (or, where the system has no such file, an
// unnamed one in the temporary directory). REQUIRES: the ending signals are
// held.
int create_listing_file(TextPiece name, ListingPlace place) {
  int fd = -1;
  records::Errno err;
  if (place == ListingPlace::aside) {
    char target[64];
    const size_t size = name.size() < sizeof target ? name.size() : 0;
    name.copy(target, size);
    target[size] = '\0';
    err = records::open_aside(records::AsideSlot::listing, target,
                              records::NameLink::replaced, fd);
  } else {
    fd = ::memfd_create("list_log", MFD_CLOEXEC);
    if (fd < 0) {
      err =
          records::open_retrying(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, fd);
    }
    if (!err.failed() && (fd = above_standard(fd)) < 0) {
      err = records::Errno::last();
    }
  }
  if (err.failed()) {
    records::report_file_failure(frame::error_for_open(err.value()),
                                 kListingChannel, name, err.value());
  }
  return fd;
}

[[noreturn]] void report_no_shell(int err) {
  abandon_listing();
  if (err == EAGAIN || err == ENOMEM) {
    frame::report_failure(ErrorNumber::insufficient_memory, 0, {}, err);
  }
  records::report_file_failure(frame::error_for_open(err), kListingChannel,
                               "/bin/sh", err);
}

// A pipe whose ends are past the standard descriptors and closed on exec.
// REQUIRES: the ending signals are held.
void make_pipe(int ends[2], TextPiece name) {
  int err = ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
  if (err == 0) {
    ends[0] = above_standard(ends[0]);
    ends[1] = above_standard(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) err = errno;
  }
  if (err != 0) {
    abandon_listing();
    records::report_file_failure(frame::error_for_open(err), kListingChannel,
                                 name, err);
  }
}

// Starts the shell in a process group of its own, its standard output the
// writing end of a new pipe, every signal it may take at its default.
// Returns the reading end. REQUIRES: the ending signals are held.
int start_shell(const char* command, TextPiece name) {
  int ends[2];
  make_pipe(ends, name);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* argv[] = {shell, option, const_cast<char*>(command), nullptr};
  pid_t pid = 0;
  const int err =
      ::posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Only the shell and its commands may hold the writing end: the pipe
  // ends when they have all ended.
  ::close(ends[1]);
  if (err != 0) {
    ::close(ends[0]);
    report_no_shell(err);
  }
  g_group = pid;
  return ends[0];
}

// Copies what the shell writes into the listing's file until the shell and
// its commands have ended. Every write is the program's own, so a full
// disk, the file-size limit or an input/output error ends the run with the
// listing's report, before log.res is touched; the exit step then ends the
// shell and removes the unfinished file.
void copy_listing(int from, int to, TextPiece name) {
  // Static: no heap on the run's path. One pipe's worth at a time.
  static char bytes[65536];
  for (;;) {
    const ssize_t got = ::read(from, bytes, sizeof bytes);
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      records::report_file_failure(ErrorNumber::open_failure, kListingChannel,
                                   "/bin/sh", err);
    }
    iovec part = {bytes, static_cast<size_t>(got)};
    if (const records::Errno err = records::write_vectored(to, &part, 1);
        err.failed()) {
      records::report_file_failure(ErrorNumber::write_error, kListingChannel,
                                   name, err.value());
    }
  }
}

int wait_for_shell() {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(g_group), &status, 0) < 0) {
    if (errno != EINTR) {
      // Not ours to wait for any more: nothing is known of the listing.
      report_no_shell(errno);
    }
  }
  return status;
}

// The shell ended by a signal that would have ended the run had it come
// to the program: the run ends as it would have. Any other way of ending
// badly (no process or memory for a command, a crash) leaves no listing to
// trust.
[[noreturn]] void report_failed_shell(int status) {
  abandon_listing();
  if (WIFSIGNALED(status) && is_ending_signal(WTERMSIG(status))) {
    raise(WTERMSIG(status));  // reported by its own handler, if it has one
  }
  frame::report_failure(ErrorNumber::insufficient_memory, 0, {}, 0);
}

// The working directory, open for its lock until the process ends.
int g_directory = -1;

}  // namespace

void hold_directory(TextPiece waiting_note) {
  int fd;
  if (records::open_retrying(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, fd)
          .failed() ||
      (fd = above_standard(fd)) < 0) {
    return;
  }
  // No lock to be had here (a file system that keeps none, a refusal):
  // the lock on log.res still keeps two runs' summaries apart.
  if (records::lock_exclusively(fd, waiting_note).failed()) {
    ::close(fd);
    return;
  }
  g_directory = fd;
}

namespace {

int write_listing(const char* command, TextPiece name, ListingPlace place) {
  const ListingSignalAction hangup(SIGHUP, handle_hangup);
  // An ignored SIGCHLD, inherited from the caller, would have the shell
  // reaped unseen and its status lost.
  const ListingSignalAction child(SIGCHLD, SIG_DFL);
  int fd;
  int shell_output;
  {
    const EndingSignalsHeld held;
    fd = create_listing_file(name, place);
    shell_output = start_shell(command, name);
  }
  copy_listing(shell_output, fd, name);
  ::close(shell_output);
  const int status = wait_for_shell();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    report_failed_shell(status);
  }
  g_group = 0;
  return fd;
}

}  // namespace

int make_listing(const char* command, TextPiece name, ListingPlace place) {
  const int fd = write_listing(command, name, place);
  // Its own SIGHUP action is gone: a named file aside needs the guard now.
  records::guard_named_aside_files();
  return fd;
}

void abandon_listing() {
  const pid_t group = static_cast<pid_t>(g_group);
  if (group > 0) ::kill(-group, SIGKILL);
}

}  // namespace summary
