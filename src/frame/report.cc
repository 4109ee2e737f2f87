#include "frame/report.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace frame {
namespace {

void (*g_exit_step)() = nullptr;
volatile std::sig_atomic_t g_exit_step_started = 0;

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void set_exit_step(void (*exit_step)()) { g_exit_step = exit_step; }

void run_exit_step_once() {
  if (g_exit_step_started) return;
  g_exit_step_started = 1;
  if (g_exit_step != nullptr) g_exit_step();
}

// Minimal report until the traceback lands.
void report_failure(ErrorNumber number, int32_t unit, std::string_view file,
                    int sys_errno) {
  if (sys_errno != 0) {
    std::string line(kRunTimeTag);
    line += ": ";
    line += std::strerror(sys_errno);
    line += '\n';
    write_all(2, line);
  }
  const ErrorMessage* message = find_error_message(number);
  std::string line(kRunTimeTag);
  line += ": severe (" + std::to_string(static_cast<int>(number)) + "): ";
  line += message ? message->text : "";
  line += " unit " + std::to_string(unit) + " file " + std::string(file);
  line += '\n';
  write_all(2, line);
  const bool first = !g_exit_step_started;
  run_exit_step_once();
  (void)first;
  std::_Exit(static_cast<int>(number));
}

}  // namespace frame
