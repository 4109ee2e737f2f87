/*
 * Reads a child's /proc entries anew on each call, so the answers describe the process at that
 * moment and suit polling through wait_until. runs_program checks the process name and, under an
 * emulator, the program path in the command line. holds_open and holds_aside look at the process's
 * descriptors only after runs_program agrees. That keeps a forked child that has not yet called
 * exec, and still holds copies of the test's descriptors, from being taken for the program.
 */
#include "process_view.h"

#include <sys/stat.h>

#include <system_error>

#include "program_run.h"

namespace e2e {

std::string proc_text(pid_t pid, const char* entry) {
  return read_file(fs::path("/proc") / std::to_string(pid) / entry);
}

bool runs_program(pid_t pid) {
  // comm ends with LF and holds the name cut to 15 bytes, which program_process_name() also cuts
  // to.
  if (proc_text(pid, "comm") != program_process_name() + "\n") return false;
  if (!program_is_emulated()) return true;
  // The emulator's command line: its own words, then the program's path
  // and the program's arguments, each word ending in NUL.
  const std::string words = proc_text(pid, "cmdline");
  size_t start = 0;
  // Skips one NUL-ended word per emulator word; with two emulator words, start ends just past the
  // second NUL, at the program's path.
  for (size_t skipped = 0; skipped < emulator_words().size(); ++skipped) {
    start = words.find('\0', start);
    if (start == std::string::npos) return false;
    ++start;
  }
  const size_t end = words.find('\0', start);
  if (end == std::string::npos) return false;
  // Only the file name counts, so whichever path the program was started under matches.
  return fs::path(words.substr(start, end - start)).filename() == "varnaby";
}

char process_state(pid_t pid) {
  const std::string stat = proc_text(pid, "stat");
  // The name in parentheses may itself hold ')' or spaces, so the last ')' is used; in "42
  // (varnaby) S ..." it is at 11 and the state at 13.
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size()
             ? '\0'
             : stat[paren + 2];
}

bool holds_open(pid_t pid, const fs::path& file) {
  struct stat wanted;
  if (!runs_program(pid) || stat(file.c_str(), &wanted) != 0) return false;
  std::error_code error;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (const fs::directory_entry& fd : fs::directory_iterator(fds, error)) {
    struct stat seen;
    // stat follows the fd link to the open file itself, so device and inode match however the file
    // was named.
    if (stat(fd.path().c_str(), &seen) == 0 && seen.st_dev == wanted.st_dev &&
        seen.st_ino == wanted.st_ino) {
      return true;
    }
  }
  return false;
}

bool holds_aside(pid_t pid, const fs::path& dir) {
  if (!runs_program(pid)) return false;
  // The system shows such a file as "DIR/#INODE (deleted)".
  const std::string prefix = fs::canonical(dir).string() + "/#";
  std::error_code error;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (const fs::directory_entry& fd : fs::directory_iterator(fds, error)) {
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (!error && target.string().starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace e2e
