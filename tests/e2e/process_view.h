// process_view.h - a running program seen from outside, through /proc.
//
// The tests that act on a program while it runs (signals, FIFO logs, two
// runs in one directory) wait for it to reach a given point by looking at
// what the system shows of its process.
#ifndef VARNABY_TESTS_E2E_PROCESS_VIEW_H_
#define VARNABY_TESTS_E2E_PROCESS_VIEW_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace e2e {

// The text of /proc/PID/ENTRY; empty when the process is gone.
std::string proc_text(pid_t pid, const char* entry);

// True once the process runs the program: before its exec the child still
// holds copies of the test's own descriptors. An emulated program's process
// bears the emulator's name, as the test's own may: the program is then the
// last word of its command line.
bool runs_program(pid_t pid);

// The state letter of /proc/PID/stat (R, S, T, Z, ...); 0 when gone.
char process_state(pid_t pid);

// True when the process runs the program and has `file` open (the same
// file, whatever name it was opened under).
bool holds_open(pid_t pid, const std::filesystem::path& file);

// True when the process runs the program and holds open a file without a
// name in `dir` (O_TMPFILE): one the run writes aside, log.res or list_log.
bool holds_aside(pid_t pid, const std::filesystem::path& dir);

// Polls until `condition` holds; false when the process ended first or
// `limit` passed.
template <typename Condition>
bool wait_until(pid_t pid, std::chrono::milliseconds limit,
                Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const char state = process_state(pid);
    if (state == '\0' || state == 'Z') return false;
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_PROCESS_VIEW_H_
