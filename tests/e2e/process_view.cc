#include "process_view.h"

#include <sys/stat.h>

#include <system_error>

#include "program_run.h"

namespace e2e {

std::string proc_text(pid_t pid, const char* entry) {
  return read_file(fs::path("/proc") / std::to_string(pid) / entry);
}

bool runs_program(pid_t pid) {
  if (proc_text(pid, "comm") != program_process_name() + "\n") return false;
  if (!program_is_emulated()) return true;
  const std::string words = proc_text(pid, "cmdline");  // each ends in NUL
  if (words.size() < 2) return false;
  const size_t start = words.rfind('\0', words.size() - 2) + 1;  // npos: 0
  const std::string last = words.substr(start, words.size() - 1 - start);
  return fs::path(last).filename() == "varnaby";
}

char process_state(pid_t pid) {
  const std::string stat = proc_text(pid, "stat");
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
    if (stat(fd.path().c_str(), &seen) == 0 && seen.st_dev == wanted.st_dev &&
        seen.st_ino == wanted.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace e2e
