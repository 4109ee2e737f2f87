// command_line.h - what the arguments of varnaby ask for.
//
// -h or --help shows the usage and -V or --version the version, when it is
// the only argument. --csv and --json put rows on standard output in place
// of the screen lines (the last of the two wins), --all examines every
// listing line, and "--" ends the options. Every other argument naming a
// directory is a directory to run in. Anything else is ignored, as it
// always was, but named on standard error so that a typo is seen.
#ifndef VARNABY_SUMMARY_COMMAND_LINE_H_
#define VARNABY_SUMMARY_COMMAND_LINE_H_

#include "summary/run_settings.h"

namespace summary {

enum class Request { run, show_usage, show_version };

struct CommandLine {
  Request request = Request::run;
  // The options, for every directory's run.
  RunSettings settings;
  // The directories to run in, in the order given; none: the current one.
  const char* const* directories = nullptr;
  int directory_count = 0;
};

// Called for each argument that is ignored, with the reason.
using IgnoredArgument = void (*)(const char* argument, const char* reason);

// Writes "varnaby: ignoring 'ARGUMENT': REASON" to standard error.
void report_ignored_argument(const char* argument, const char* reason);

// Reads the arguments (argv[0] is the program). The directories are moved
// to the front of argv[1..], keeping their order, and `directories` points
// at them. A name that may be a directory which cannot be looked at (stat
// refused for another reason than "no such file") counts as a directory,
// so that the attempt to enter it fails loudly instead of being skipped.
CommandLine read_command_line(int argc, const char* argv[],
                              IgnoredArgument ignored);

// Carries out what the command line asks for: shows the usage or the
// version, or runs in each directory (a process per directory when there
// are several). Returns the process's exit status; with one directory or
// none the run ends the process itself, as it always did.
int carry_out(const CommandLine& command_line);

}  // namespace summary

#endif  // VARNABY_SUMMARY_COMMAND_LINE_H_
