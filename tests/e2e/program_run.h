// program_run.h - runs the built varnaby binary the way a user would.
//
// The program is started in a working directory of its own, with no
// arguments unless a test gives some (and "--jobs N" first when the
// environment's VARNABY_E2E_JOBS holds N, as CTest sets it), with LC_ALL=C and
// PATH as its whole environment (it runs the listing command through the
// shell). Its standard output and standard error go to files beside, not
// inside, that directory, so that they never show up in the program's own
// listing of "*.log".
#ifndef VARNABY_TESTS_E2E_PROGRAM_RUN_H_
#define VARNABY_TESTS_E2E_PROGRAM_RUN_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

enum class RunAs {
  invoking_user,
  nobody,  // uid and gid 65534, no supplementary groups; needs root
};

enum class StandardOutput {
  captured,
  full_device,  // /dev/full: every write fails with "no space left"
};

struct RunOptions {
  RunAs run_as = RunAs::invoking_user;
  StandardOutput standard_output = StandardOutput::captured;
  // RLIMIT_FSIZE in bytes for the program and the shell it starts.
  std::optional<rlim_t> file_size_limit = std::nullopt;
  // RLIMIT_NOFILE for the program and the shell it starts.
  std::optional<rlim_t> descriptor_limit = std::nullopt;
  // Descriptors left open (on /dev/null) above 0, 1 and 2 when the program
  // starts, as a parent that leaks them would leave them.
  int held_descriptors = 0;
  // SIGINT ignored when the program starts, as the shell leaves it for a
  // background job. Otherwise every signal starts with its default action.
  bool interrupt_ignored = false;
  // SIGCHLD ignored when the program starts, as some launchers leave it.
  bool child_end_ignored = false;
  // The command line after the program's name.
  std::vector<std::string> arguments = {};
  // A directory searched before PATH, for stand-ins of the commands that
  // the listing runs; none when empty.
  std::string path_prefix = {};
  // A shared library preloaded into the program (LD_PRELOAD); none when
  // empty.
  std::string preload = {};
};

struct Outcome {
  int exit_status;  // 128 + signal number when the program was killed
  std::string out;
  std::string err;
  int killed_by = 0;       // the signal that ended the program, or 0
  bool timed_out = false;  // killed by the runner after the bounded wait
};

// Runs the program with `work_dir` as its working directory and no other
// descriptors than 0, 1 and 2 open. Standard error is captured in
// `capture_dir`/stderr, standard output in `capture_dir`/stdout unless it
// goes to the full device (then `out` is empty).
Outcome run_program(const fs::path& work_dir, const fs::path& capture_dir,
                    const RunOptions& options);

// The same program started in the background, for tests that act on it
// while it runs (signals, files changed under it).
struct StartedProgram {
  pid_t pid = -1;  // -1 when it could not be started
  fs::path capture_dir;
};
StartedProgram start_program(const fs::path& work_dir,
                             const fs::path& capture_dir,
                             const RunOptions& options);

// Waits for a started program to end, at most `limit`; a program still
// running then is killed and its Outcome says timed_out.
Outcome wait_for_program(const StartedProgram& program,
                         std::chrono::milliseconds limit);

// True when the program is built for another processor and runs through an
// emulator: its process is then the emulator's, and what the system shows
// of that process (its name, memory, system calls) is the emulator's too.
bool program_is_emulated();

// The emulator and its arguments, which come before the program's own
// path in every command that starts it; empty when it runs natively.
std::vector<std::string> emulator_words();

// The name of the program's process as the system shows it.
std::string program_process_name();

// True when run_program can start the program as RunAs::nobody here.
bool can_run_as_nobody();

// Whole file as bytes; empty when the file cannot be read.
std::string read_file(const fs::path& path);
// Replaces the file with exactly `bytes`.
void write_file(const fs::path& path, std::string_view bytes);

// The lines of `text` without their line feeds; a last line without one
// counts too.
std::vector<std::string> lines_of(std::string_view text);

// A fresh directory under the temp directory, named after `prefix`, with an
// empty run/ inside it for the program to run in; empty on failure.
fs::path make_scratch_root(std::string_view prefix);
// Removes it again, unless VARNABY_E2E_KEEP asks to keep it for a look.
void remove_scratch_root(const fs::path& root);

// Where two byte strings first differ, as "first difference at byte B,
// line N", then the expected and the actual line N quoted with control
// bytes escaped ('<none>' past the end) and both sizes in bytes; empty when
// they are equal.
std::string first_difference(std::string_view expected,
                             std::string_view actual);

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_PROGRAM_RUN_H_
