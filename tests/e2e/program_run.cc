/*
 * Starts the built program as a child with a fixed environment and redirected streams, and turns
 * its wait status and captured files into an Outcome. start_program builds every string and
 * pointer before fork, so the child only makes system calls. run_program waits without limit,
 * while wait_for_program polls against a deadline and kills the child on expiry; outcome_of serves
 * both. emulator_words shapes both the command line and the expected process name. The rest
 * compares outputs and manages scratch directories.
 */
#include "program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "records/testing/scratch_files.h"

namespace e2e {
namespace {

// The first executable `name` on PATH; empty when there is none.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry is skipped rather than taken as the current directory.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string escaped(std::string_view line) {
  std::string text;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII stays as it is; any other byte becomes \xHH, so a tab shows as \x09 and the
    // line's own LF as \x0A.
    if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      text += code;
    }
  }
  return text;
}

// Line `index` (from 0) of `text` without its LF; "<none>" past the end.
std::string line_at(std::string_view text, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return "<none>";
    start = lf + 1;
  }
  // Reached when the text ends with LF and `index` is the line after it: there is no such line.
  if (start >= text.size()) return "<none>";
  const size_t lf = text.find('\n', start);
  const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
  std::string quoted = "'";
  quoted += escaped(text.substr(start, end - start));
  quoted += '\'';
  return quoted;
}

// The emulator tells on the program's standard error when the program dies
// by a signal; that line is not the program's.
std::string without_emulator_notice(std::string err) {
  constexpr std::string_view kNotice = "qemu: uncaught target signal ";
  const size_t at = err.rfind(kNotice);
  // Only the last notice counts, and only when it starts a line; otherwise err is returned
  // untouched.
  if (at == std::string::npos || (at > 0 && err[at - 1] != '\n')) return err;
  const size_t end = err.find('\n', at);
  err.erase(at, end == std::string::npos ? end : end + 1 - at);
  return err;
}

Outcome outcome_of(int status, const fs::path& capture_dir, bool timed_out) {
  const int killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // A killed program reports 128 plus the signal, so SIGKILL (9) gives 137, as a shell would show
  // it.
  const int exit_status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string err = read_file(capture_dir / "stderr");
  // The notice is stripped only when a signal ended an emulated run, the one case in which the
  // emulator writes it.
  if (killed_by != 0 && program_is_emulated()) {
    err = without_emulator_notice(std::move(err));
  }
  return {exit_status, read_file(capture_dir / "stdout"), std::move(err),
          killed_by, timed_out};
}

}  // namespace

#ifdef VARNABY_EMULATOR
constexpr const char* kEmulator = VARNABY_EMULATOR;
#else
constexpr const char* kEmulator = "";
#endif

std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
  std::istringstream command(kEmulator);
  std::string word;
  while (command >> word) words.push_back(word);
  return words;
}

bool program_is_emulated() { return !emulator_words().empty(); }

std::string program_process_name() {
  const std::vector<std::string> emulator = emulator_words();
  // When emulated, the process bears the emulator's name, its first word.
  const fs::path program = emulator.empty() ? VARNABY_PROGRAM : emulator[0];
  // The kernel keeps the first 15 bytes of the name.
  return program.filename().string().substr(0, 15);
}

bool can_run_as_nobody() {
  // Changing uid and gid through setpriv needs root.
  return geteuid() == 0 && !find_on_path("setpriv").empty();
}

StartedProgram start_program(const fs::path& work_dir,
                             const fs::path& capture_dir,
                             const RunOptions& options) {
  const RunAs run_as = options.run_as;
  const fs::path out_path = capture_dir / "stdout";
  const fs::path err_path = capture_dir / "stderr";

  // Everything the child needs is built before fork: after it, the child
  // only opens, duplicates, changes directory, sets limits and signal
  // actions, and executes.
  const char* parent_path = std::getenv("PATH");
  std::string path_var = "PATH=";
  if (!options.path_prefix.empty()) path_var += options.path_prefix + ":";
  path_var += parent_path ? parent_path : "";
  std::string lc_all = "LC_ALL=C";
  std::string preload = "LD_PRELOAD=" + options.preload;
  // With no preload, the third slot is null and ends the environment at LC_ALL and PATH.
  char* env[] = {lc_all.data(), path_var.data(),
                 options.preload.empty() ? nullptr : preload.data(), nullptr};

  std::string program = VARNABY_PROGRAM;
  if (run_as == RunAs::nobody) {
    // The build tree may lie below directories that uid 65534 cannot
    // search; a copy beside the captured streams is always reachable.
    const fs::path copy = capture_dir / "varnaby";
    // overwrite_existing lets a capture directory be reused for a second run.
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    program = copy.string();
  }
  std::string setpriv = find_on_path("setpriv");
  std::string uid = "--reuid=65534", gid = "--regid=65534";
  std::string groups = "--clear-groups";
  std::vector<std::string> emulator = emulator_words();
  std::vector<char*> argv;
  if (run_as == RunAs::nobody) {
    // setpriv comes first, so execve starts it and it executes the rest of argv as uid 65534.
    argv = {setpriv.data(), uid.data(), gid.data(), groups.data()};
  }
  for (std::string& word : emulator) argv.push_back(word.data());
  argv.push_back(program.data());
  // The test's runs all take the number of scanning threads that the
  // environment asks for, first, where no argument can make it a directory.
  std::vector<std::string> arguments;
  if (const char* jobs = std::getenv("VARNABY_E2E_JOBS")) {
    arguments = {"--jobs", jobs};
  }
  arguments.insert(arguments.end(), options.arguments.begin(),
                   options.arguments.end());
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // The pointers point into strings of this frame; fork gives the child its own copies, so they
  // stay valid until execve.
  argv.push_back(nullptr);
  const std::string dir = work_dir.string();
  const std::string out_name =
      options.standard_output == StandardOutput::full_device
          ? std::string("/dev/full")
          : out_path.string();
  const std::string err_name = err_path.string();

  const pid_t pid = fork();
  if (pid == 0) {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    const int out_fd = open(out_name.c_str(), flags, 0644);
    const int err_fd = open(err_name.c_str(), flags, 0644);
    // Exit 126 marks a failure to set up, and 127 a failed execve, so neither looks like a status
    // the program chose.
    if (out_fd < 0 || err_fd < 0) _exit(126);
    if (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
    close(out_fd);
    close(err_fd);
    const int null_fd = open("/dev/null", O_RDONLY);
    // Standard input reads /dev/null, so the program never waits on the test runner's input.
    if (null_fd >= 0) dup2(null_fd, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // Nothing the test runner holds open may reach the program.
    close_range(3, ~0U, 0);
    // Whatever the test runner inherited (an ignored SIGINT, a blocked
    // signal) must not change how the program meets signals; and an abort
    // leaves no core file behind.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    // Resets each signal before the requested ignores below, so those two are the only departures
    // from the defaults.
    for (int signo = 1; signo < NSIG; ++signo) {
      sigaction(signo, &default_action, nullptr);
    }
    if (options.interrupt_ignored) signal(SIGINT, SIG_IGN);
    if (options.child_end_ignored) signal(SIGCHLD, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const struct rlimit no_core = {0, 0};
    // A zero core limit keeps an abort from writing a core file into the working directory.
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit) {
      const struct rlimit size = {*options.file_size_limit,
                                  *options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(126);
    }
    if (options.descriptor_limit) {
      const struct rlimit files = {*options.descriptor_limit,
                                   *options.descriptor_limit};
      if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
    }
    // Each open takes the lowest free descriptor, so they fill 3, 4, ...; with held 280 under a
    // limit of 300, descriptors 3 to 282 are taken.
    for (int i = 0; i < options.held_descriptors; ++i) {
      if (open("/dev/null", O_RDONLY) < 0) _exit(126);
    }
    // execve does not search PATH: argv[0] must already be a path, as setpriv's found path or the
    // built program's is.
    execve(argv[0], argv.data(), env);
    _exit(127);
  }
  return {pid < 0 ? -1 : pid, capture_dir};
}

Outcome wait_for_program(const StartedProgram& program,
                         std::chrono::milliseconds limit) {
  // A child that never started gives exit status -1 and empty streams.
  if (program.pid < 0) return {-1, {}, {}};
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  bool timed_out = false;
  int status = 0;
  for (;;) {
    // With WNOHANG the call returns 0 while the child still runs.
    const pid_t done = waitpid(program.pid, &status, WNOHANG);
    if (done == program.pid) break;
    if (done < 0) return {-1, {}, {}};
    if (Clock::now() >= deadline) {
      kill(program.pid, SIGKILL);
      // The blocking wait reaps the killed child, so status then reports SIGKILL.
      waitpid(program.pid, &status, 0);
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return outcome_of(status, program.capture_dir, timed_out);
}

Outcome run_program(const fs::path& work_dir, const fs::path& capture_dir,
                    const RunOptions& options) {
  const StartedProgram program = start_program(work_dir, capture_dir, options);
  int status = 0;
  // A failed start or a failed wait gives exit status -1 and no streams.
  if (program.pid < 0 || waitpid(program.pid, &status, 0) != program.pid) {
    return {-1, {}, {}};
  }
  return outcome_of(status, capture_dir, false);
}

std::string read_file(const fs::path& path) {
  return records::read_whole_file(path.string());
}

void write_file(const fs::path& path, std::string_view bytes) {
  if (!records::write_whole_file(path.string(), bytes)) {
    ADD_FAILURE() << "cannot write " << path;
  }
}

std::string first_difference(std::string_view expected,
                             std::string_view actual) {
  if (expected == actual) return {};
  size_t at = 0;
  while (at < expected.size() && at < actual.size() &&
         expected[at] == actual[at]) {
    ++at;
  }
  size_t line = 0;
  for (size_t i = 0; i < at; ++i) {
    if (expected[i] == '\n') ++line;
  }
  std::ostringstream message;
  message << "first difference at byte " << at << ", line " << line + 1
          << "\n  expected " << line_at(expected, line) << "\n  actual   "
          << line_at(actual, line) << "\n  (expected " << expected.size()
          << " bytes, actual " << actual.size() << " bytes)";
  return message.str();
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    // Without a further LF, substr takes the rest, so a last line without one is kept.
    lines.emplace_back(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

fs::path make_scratch_root(std::string_view prefix) {
  // In the system's temporary directory (TMPDIR moves it): memory would
  // not speed up a handful of runs, and VARNABY_E2E_KEEP leaves roots there.
  const fs::path root =
      records::make_scratch_dir(prefix, fs::temp_directory_path());
  if (root.empty()) return {};
  std::error_code error;
  // The program's working directory; a root without it is given up and reported as empty.
  fs::create_directory(root / "run", error);
  return error ? fs::path() : root;
}

void remove_scratch_root(const fs::path& root) {
  if (root.empty()) return;
  // Prints the root's path so that the kept directory can be found.
  if (std::getenv("VARNABY_E2E_KEEP") != nullptr) {
    std::printf("kept %s\n", root.c_str());
    return;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace e2e
