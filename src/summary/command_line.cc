#include "summary/command_line.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "records/line_file.h"
#include "summary/run_directories.h"

namespace summary {
namespace {

using records::kStandardOutput;
using records::write_record;

bool is_one_of(std::string_view argument, std::string_view short_form,
               std::string_view long_form) {
  return argument == short_form || argument == long_form;
}

// True when `name` is a directory, or might be one that cannot be looked at.
bool may_be_directory(const char* name) {
  struct stat status;
  if (stat(name, &status) == 0) return S_ISDIR(status.st_mode);
  return errno != ENOENT && errno != ENOTDIR;
}

constexpr records::TextPiece kUsage[] = {
    "Usage: varnaby [OPTION]... [DIRECTORY]...",
    "Summarise the Zentrova refinement logs (*.log) of each DIRECTORY, or of",
    "the current directory, one line per run.",
    "",
    "Files written in each directory:",
    "  list_log  the listing of the logs",
    "  log.res   a line per examined log found, the CPU totals (replaced)",
    "The problems, missing logs and totals also go to standard output.",
    "",
    "  --csv          write one CSV row per listing line to standard output,",
    "                 after a header row, in place of the screen lines",
    "  --json         the same rows as JSON Lines (one object per line)",
    "                 (given both, the last of --csv and --json wins)",
    "  --all          examine every listing line, not only the sixth to the",
    "                 last but two",
    "  --             end of options: every argument after it is a directory",
    "  -h, --help     show this text and do nothing else",
    "  -V, --version  show the version and do nothing else",
    "",
    "Row columns: directory,entry,log,examined,outcome,control_file,",
    "stochastic,cpu_seconds,factor,factor_value",
    "",
    "With several directories each runs as if started there; the screen",
    "lines of each follow a line '==> DIRECTORY <=='. The exit status is 0",
    "when every run ended with 0, else that of the first one that did not.",
    "-h and -V count only alone. Other options and names that are not",
    "directories are ignored, with a line on standard error.",
    "Manual: man varnaby",
};

void write_usage() {
  for (const records::TextPiece line : kUsage) {
    write_record(kStandardOutput, {line});
  }
}

void write_version() {
  write_record(kStandardOutput, {"varnaby " VARNABY_VERSION});
}

}  // namespace

void report_ignored_argument(const char* argument, const char* reason) {
  char head[] = "varnaby: ignoring '";
  char middle[] = "': ";
  char tail[] = "\n";
  iovec parts[] = {
      {head, sizeof head - 1},
      {const_cast<char*>(argument), std::strlen(argument)},
      {middle, sizeof middle - 1},
      {const_cast<char*>(reason), std::strlen(reason)},
      {tail, 1},
  };
  // A message that cannot be written changes nothing about the run.
  (void)!::writev(STDERR_FILENO, parts, 5);
}

CommandLine read_command_line(int argc, const char* argv[],
                              IgnoredArgument ignored) {
  CommandLine command_line;
  if (argc == 2) {
    const std::string_view argument = argv[1];
    if (is_one_of(argument, "-h", "--help")) {
      command_line.request = Request::show_usage;
      return command_line;
    }
    if (is_one_of(argument, "-V", "--version")) {
      command_line.request = Request::show_version;
      return command_line;
    }
  }
  int directories = 0;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* const argument = argv[i];
    const std::string_view text = argument;
    if (!options_ended && text.size() > 1 && text.front() == '-') {
      if (text == "--") {
        options_ended = true;
      } else if (text == "--csv") {
        command_line.settings.rows = RowFormat::csv;
      } else if (text == "--json") {
        command_line.settings.rows = RowFormat::json;
      } else if (text == "--all") {
        command_line.settings.all_entries = true;
      } else if (is_one_of(text, "-h", "--help") ||
                 is_one_of(text, "-V", "--version")) {
        // Alone they end the program; among other arguments they never
        // have, and scripts may rely on that.
        ignored(argument, "counts only alone");
      } else {
        ignored(argument, "unknown option");
      }
    } else if (may_be_directory(argument)) {
      argv[1 + directories++] = argument;
    } else {
      ignored(argument, "not a directory");
    }
  }
  command_line.directories = argv + 1;
  command_line.directory_count = directories;
  return command_line;
}

int carry_out(const CommandLine& command_line) {
  switch (command_line.request) {
    case Request::show_usage:
      write_usage();
      return 0;
    case Request::show_version:
      write_version();
      return 0;
    case Request::run:
      break;
  }
  run_settings() = command_line.settings;
  return run_directories(command_line.directories,
                         command_line.directory_count);
}

}  // namespace summary
