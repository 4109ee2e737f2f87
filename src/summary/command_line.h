// command_line.h - what the arguments of varnaby ask for.
//
// -h or --help shows the usage and -V or --version the version, wherever
// it stands before "--". --csv and --json put rows on standard output in
// place of the screen lines (the last of the two wins), --all examines
// every listing line, --keep-going counts a CPU time that is no number as
// none, --compare PREVIOUS compares the rows with an earlier run's (read
// by carry_out(), before any directory runs: a file that is no rows file is
// a mistake too), and "--" ends the options. Every other argument is a
// directory to run in. An unknown option or a name that is no directory is a
// mistake: the program names it, shows the usage line and runs nowhere, so that
// a typo never replaces the results of another directory.
#ifndef VARNABY_SUMMARY_COMMAND_LINE_H_
#define VARNABY_SUMMARY_COMMAND_LINE_H_

#include "summary/run_settings.h"

namespace summary {

enum class Request { run, show_usage, show_version, usage_mistake };

struct CommandLine {
  Request request = Request::run;
  // The options, for every directory's run.
  RunSettings settings;
  // The directories to run in, in the order given; none: the current one.
  const char* const* directories = nullptr;
  int directory_count = 0;
};

// Called for each argument that is a mistake, with what is wrong with it.
using ArgumentMistake = void (*)(const char* argument, const char* reason);

// Writes "varnaby: 'ARGUMENT': REASON" to standard error.
void report_argument_mistake(const char* argument, const char* reason);

// Reads the arguments (argv[0] is the program) and calls `mistake` for
// each one that is wrong, in order; any mistake makes the request
// `usage_mistake`, unless help or the version is asked for, which wins and
// names no mistake. The directories are moved to the front of argv[1..],
// keeping their order, and `directories` points at them. A name that may
// be a directory which cannot be looked at (stat refused for another
// reason than "no such file") counts as a directory, so that the attempt
// to enter it fails loudly with its report instead of being skipped.
CommandLine read_command_line(int argc, const char* argv[],
                              ArgumentMistake mistake);

// The exit status of a command line with a mistake, as the shells' own
// commands give it.
inline constexpr int kUsageMistakeStatus = 2;

// Carries out what the command line asks for: shows the usage or the
// version, writes the usage line to standard error after a mistake (or
// after naming a --compare file that is no rows file), or runs in each
// directory (a process per directory when there are
// several). Returns the process's exit status; with one directory or none
// the run ends the process itself, as it always did.
int carry_out(const CommandLine& command_line);

}  // namespace summary

#endif  // VARNABY_SUMMARY_COMMAND_LINE_H_
