#include "records/aside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/signal_reports.h"
#include "records/path_name.h"

namespace records {
namespace {

constexpr int kSlots = 2;
constexpr std::sig_atomic_t kNone = 0;
constexpr std::sig_atomic_t kUnnamed = 1;
constexpr std::sig_atomic_t kNamed = 2;
// A name made of the replaced one and this many characters more: a dot and
// six letters or digits, never ending in ".log".
constexpr size_t kTemporarySuffix = 7;
// How many symbolic links are followed before giving up, as the system does.
constexpr int kMostLinks = 40;

// One file written aside. `state` is what the exit step and the guard's
// handler read: with kNamed, `temporary` names the file; it is set only with
// every signal held back, so a handler never sees half of it.
struct Aside {
  volatile std::sig_atomic_t state = kNone;
  int fd = -1;
  char target[kMaxPathBytes + 1] = {};
  char temporary[kMaxPathBytes + 1 + kTemporarySuffix] = {};
};

// Global: the exit step and a signal handler must find the named files.
Aside g_aside[kSlots];

// Every signal that can be held back, for the scope.
class AllSignalsHeld {
 public:
  AllSignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  AllSignalsHeld(const AllSignalsHeld&) = delete;
  AllSignalsHeld& operator=(const AllSignalsHeld&) = delete;
  ~AllSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

Errno copy_name(const char* name, char* to, size_t capacity) {
  const size_t size = std::strlen(name);
  if (size >= capacity) return Errno(ENAMETOOLONG);
  std::memcpy(to, name, size + 1);
  return kSucceeded;
}

// The length of the directory part of `path`, its last slash included.
size_t directory_size(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

// Replaces `target` by the name of the file that its symbolic links lead
// to, which need not exist; a name that is no link stays.
Errno follow_links(char (&target)[kMaxPathBytes + 1]) {
  for (int hop = 0; hop < kMostLinks; ++hop) {
    struct stat st;
    if (::lstat(target, &st) != 0 || !S_ISLNK(st.st_mode)) return kSucceeded;
    char text[kMaxPathBytes + 1];
    const ssize_t size = ::readlink(target, text, sizeof text);
    if (size < 0) return Errno::last();
    if (static_cast<size_t>(size) >= sizeof text) return Errno(ENAMETOOLONG);
    text[size] = '\0';
    const size_t kept = text[0] == '/' ? 0 : directory_size(target);
    if (kept + static_cast<size_t>(size) >= sizeof target) {
      return Errno(ENAMETOOLONG);
    }
    std::memcpy(target + kept, text, static_cast<size_t>(size) + 1);
  }
  return Errno(ELOOP);
}

// The directory that holds `target`, as a name to open.
Errno directory_of(const char* target, char (&directory)[kMaxPathBytes + 1]) {
  const size_t size = directory_size(target);
  if (size == 0) return copy_name(".", directory, sizeof directory);
  // "/" stays whole; any other keeps its name without the slash.
  const size_t kept = size == 1 ? 1 : size - 1;
  std::memcpy(directory, target, kept);
  directory[kept] = '\0';
  return kSucceeded;
}

// True when `target`, a file of another user in a sticky directory of
// another user (such as /tmp), could not be renamed over by this process.
bool sticky_refuses(const char* target, const char* directory) {
  const uid_t self = ::geteuid();
  struct stat file;
  struct stat place;
  return self != 0 && ::lstat(target, &file) == 0 &&
         ::stat(directory, &place) == 0 && (place.st_mode & S_ISVTX) != 0 &&
         file.st_uid != self && place.st_uid != self;
}

// The permissions that a redirection of the shell gives a new file.
mode_t created_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A descriptor past the standard ones: a closed standard output must stay
// closed, not become the new file.
int above_standard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

void proc_name_of(int fd, char (&name)[32]) {
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
}

// Opens an unnamed file in `directory`. False, with `err` unset, where the
// file system (or the system) has none, or where one could not be linked
// in at the end because /proc is not there to name it.
bool open_unnamed(const char* directory, int& fd, Errno& err) {
  err = call_retrying([&] {
    return fd = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  });
  if (err.failed()) {
    const int e = err.value();
    if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL) err = kSucceeded;
    return false;
  }
  char proc_name[32];
  proc_name_of(fd, proc_name);
  if (::access(proc_name, F_OK) == 0) return true;
  ::close(fd);
  return false;
}

Errno open_named(Aside& aside, int& fd) {
  const size_t size = std::strlen(aside.target);
  std::memcpy(aside.temporary, aside.target, size);
  std::memcpy(aside.temporary + size, ".XXXXXX", kTemporarySuffix + 1);
  const Errno err = call_retrying(
      [&] { return fd = ::mkostemp(aside.temporary, O_CLOEXEC); });
  if (!err.failed()) aside.state = kNamed;
  return err;
}

// The owner and permission bits of the regular file that `aside` replaces,
// or those of a file the shell creates.
Errno take_permissions(const Aside& aside, NameLink link, int fd) {
  struct stat old;
  const int looked = link == NameLink::followed ? ::stat(aside.target, &old)
                                                : ::lstat(aside.target, &old);
  if (looked != 0 || !S_ISREG(old.st_mode)) {
    return call_retrying([&] { return ::fchmod(fd, created_file_mode()); });
  }
  // Given where the process may (root, or a group of its own): dropped
  // otherwise, the new file being the run's own as a created one would be.
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  return call_retrying([&] { return ::fchmod(fd, old.st_mode & 07777); });
}

// Links the unnamed file of `aside` in under a temporary name beside its
// target. REQUIRES: every signal is held back.
Errno link_in(Aside& aside) {
  char proc_name[32];
  proc_name_of(aside.fd, proc_name);
  const size_t size = std::strlen(aside.target);
  if (size + kTemporarySuffix >= sizeof aside.temporary) {
    return Errno(ENAMETOOLONG);
  }
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned long seed = static_cast<unsigned long>(::getpid()) * 7919u;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::memcpy(aside.temporary, aside.target, size);
    char* suffix = aside.temporary + size;
    *suffix++ = '.';
    unsigned long value = seed + static_cast<unsigned long>(attempt) * 104729u;
    for (size_t k = 1; k < kTemporarySuffix; ++k) {
      *suffix++ = kDigits[value % 36];
      value /= 36;
    }
    *suffix = '\0';
    const Errno err = call_retrying([&] {
      return ::linkat(AT_FDCWD, proc_name, AT_FDCWD, aside.temporary,
                      AT_SYMLINK_FOLLOW);
    });
    if (!err.failed()) {
      aside.state = kNamed;
      return kSucceeded;
    }
    if (err.value() != EEXIST) return err;
    seed = seed * 6364136223846793005u + 1442695040888963407u;
  }
  return Errno(EEXIST);
}

void remove_and_end(int signo) {
  discard_aside_files();
  frame::end_by_default_action(signo);
}

}  // namespace

Errno open_aside(AsideSlot slot, const char* name, NameLink link, int& fd) {
  Aside& aside = g_aside[static_cast<int>(slot)];
  if (Errno err = copy_name(name, aside.target, sizeof aside.target);
      err.failed()) {
    return err;
  }
  if (link == NameLink::followed) {
    if (Errno err = follow_links(aside.target); err.failed()) return err;
  }
  char directory[kMaxPathBytes + 1];
  if (Errno err = directory_of(aside.target, directory); err.failed()) {
    return err;
  }
  // Found out now, not when the run has done its work.
  if (sticky_refuses(aside.target, directory)) return Errno(EPERM);
  // Held back until the slot says what there is to remove.
  const AllSignalsHeld held;
  Errno err;
  if (open_unnamed(directory, fd, err)) {
    aside.state = kUnnamed;
  } else if (!err.failed()) {
    err = open_named(aside, fd);
  }
  if (err.failed()) return err;
  fd = above_standard(fd);
  if (fd < 0) err = Errno::last();
  if (!err.failed()) err = take_permissions(aside, link, fd);
  if (err.failed()) {
    if (fd >= 0) ::close(fd);
    if (aside.state == kNamed) ::unlink(aside.temporary);
    aside.state = kNone;
    return err;
  }
  aside.fd = fd;
  return kSucceeded;
}

bool aside_file_named() {
  for (const Aside& aside : g_aside) {
    if (aside.state == kNamed) return true;
  }
  return false;
}

void guard_named_aside_files() {
  static bool guarded = false;
  if (guarded || !aside_file_named()) return;
  guarded = true;
  for (const int signo : {SIGPIPE, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                          SIGVTALRM, SIGPROF}) {
    struct sigaction current = {};
    if (sigaction(signo, nullptr, &current) != 0 ||
        (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) {
      continue;  // ignored, or taken by a handler of the program's
    }
    struct sigaction action = {};
    action.sa_handler = remove_and_end;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, nullptr);
  }
}

Errno put_aside_files_in_place(AsideSlot& failed) {
  const AllSignalsHeld held;
  for (int slot = 0; slot < kSlots; ++slot) {
    Aside& aside = g_aside[slot];
    if (aside.state != kUnnamed) continue;
    if (const Errno err = link_in(aside); err.failed()) {
      failed = static_cast<AsideSlot>(slot);
      return err;
    }
  }
  for (int slot = 0; slot < kSlots; ++slot) {
    Aside& aside = g_aside[slot];
    if (aside.state != kNamed) continue;
    // rename replaces a link or FIFO that has the name; it never follows it.
    if (::rename(aside.temporary, aside.target) != 0) {
      failed = static_cast<AsideSlot>(slot);
      return Errno::last();
    }
    aside.state = kNone;
  }
  return kSucceeded;
}

void discard_aside_files() {
  for (Aside& aside : g_aside) {
    if (aside.state == kNamed) ::unlink(aside.temporary);
    aside.state = kNone;
  }
}

}  // namespace records
