#include "summary/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "frame/report.h"
#include "records/line_file.h"

namespace summary {
namespace {

using records::kStandardOutput;
using records::write_record;

// The number of the directory named on the command line in a report: it is
// no channel, and 0 is the one number no channel uses.
constexpr int kDirectoryUnit = 0;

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
    "Usage: varnaby [DIRECTORY]",
    "Summarise the Zentrova refinement logs (*.log) of DIRECTORY, or of the",
    "current directory, one line per run.",
    "",
    "Files written in that directory:",
    "  list_log  the listing of the logs",
    "  log.res   one line per examined log and the CPU totals (replaced)",
    "The problems and the totals are also shown on standard output.",
    "",
    "  -h, --help     show this text and do nothing else",
    "  -V, --version  show the version and do nothing else",
    "",
    "Any other argument, or more than one, is ignored.",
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

void enter_directory(const char* directory) {
  if (chdir(directory) == 0) return;
  const int sys_errno = errno;
  frame::report_failure(frame::error_for_open(sys_errno), kDirectoryUnit,
                        directory, sys_errno);
}

}  // namespace

CommandLine read_command_line(int argc, const char* const argv[]) {
  if (argc != 2) return {};
  const std::string_view argument = argv[1];
  if (is_one_of(argument, "-h", "--help")) return {Request::show_usage};
  if (is_one_of(argument, "-V", "--version")) return {Request::show_version};
  if (may_be_directory(argv[1])) {
    return {Request::run_in_directory, argv[1]};
  }
  return {};
}

bool prepare_run(const CommandLine& command_line) {
  switch (command_line.request) {
    case Request::show_usage:
      write_usage();
      return false;
    case Request::show_version:
      write_version();
      return false;
    case Request::run_in_directory:
      enter_directory(command_line.directory);
      return true;
    case Request::run_here:
      break;
  }
  return true;
}

}  // namespace summary
