// peak_memory.cc - a library that the benchmark preloads into varnaby
// (LD_PRELOAD=peak_memory.so): when the program exits, it appends the
// process's peak resident set size, as the line "VmHWM: N kB", to the file
// named by VARNABY_PEAK_MEMORY_FILE, or to standard error when that is unset.
//
// The figure is read inside the process because the shell and ls that the
// program starts have a larger peak than the program itself, and a parent's
// view of its children mixes them in. For the same reason the library takes
// LD_PRELOAD out of the environment as soon as it is loaded, so that those
// children do not load it and add lines of their own.
//
// The line is written by the destructor of a static object, which runs after
// every exit handler of the program. A run that ends with a fatal report
// leaves through _exit and records nothing. Only plain POSIX calls are used,
// so the library brings in no allocation of its own.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kPeakKey[] = "VmHWM:";
constexpr char kFileVariable[] = "VARNABY_PEAK_MEMORY_FILE";

// The digits of VmHWM (in kB) from /proc/self/status; empty when unreadable.
size_t read_peak_kb(char* out, size_t capacity) {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char status[8192];
  size_t filled = 0;
  for (;;) {
    const ssize_t got = read(fd, status + filled, sizeof status - 1 - filled);
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
    if (filled == sizeof status - 1) break;
  }
  close(fd);
  status[filled] = '\0';
  const char* at = std::strstr(status, kPeakKey);
  if (at == nullptr) return 0;
  at += sizeof kPeakKey - 1;
  while (*at == ' ' || *at == '\t') ++at;
  size_t length = 0;
  while (at[length] >= '0' && at[length] <= '9' && length < capacity) {
    out[length] = at[length];
    ++length;
  }
  return length;
}

void write_all(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t put = write(fd, text, length);
    if (put <= 0) return;
    text += put;
    length -= static_cast<size_t>(put);
  }
}

void report_peak_memory() {
  char line[64] = "VmHWM: ";
  size_t length = std::strlen(line);
  const size_t digits = read_peak_kb(line + length, 32);
  if (digits == 0) return;
  length += digits;
  std::memcpy(line + length, " kB\n", 4);
  length += 4;

  const char* path = std::getenv(kFileVariable);
  if (path == nullptr || *path == '\0') {
    write_all(STDERR_FILENO, line, length);
    return;
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, line, length);
  close(fd);
}

struct PeakMemoryRecord {
  PeakMemoryRecord() { unsetenv("LD_PRELOAD"); }
  ~PeakMemoryRecord() { report_peak_memory(); }
};

// Constructed when the library is loaded, before main, so its destructor
// runs after every handler that the program registers later.
const PeakMemoryRecord g_record;

}  // namespace
