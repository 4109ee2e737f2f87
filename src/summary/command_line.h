// command_line.h - what the single argument of varnaby asks for.
//
// Only a command line of exactly one argument is looked at: -h or --help
// shows the usage, -V or --version the version, and the name of an existing
// directory makes the run happen there. Anything else is ignored and the
// run goes on in the current directory.
#ifndef VARNABY_SUMMARY_COMMAND_LINE_H_
#define VARNABY_SUMMARY_COMMAND_LINE_H_

namespace summary {

enum class Request { run_here, run_in_directory, show_usage, show_version };

struct CommandLine {
  Request request = Request::run_here;
  const char* directory = nullptr;  // set for run_in_directory
};

// Reads the arguments (argv[0] is the program). A name that may be a
// directory which cannot be looked at (stat refused for another reason than
// "no such file") counts as a directory, so that the attempt to enter it
// fails loudly instead of the run silently taking the current directory.
CommandLine read_command_line(int argc, const char* const argv[]);

// Carries out what the command line asks for before the run: writes the
// usage or the version to standard output and returns false (the process
// then ends with status 0), or enters the directory and returns true. A
// directory that cannot be entered ends the process with a numbered report
// before anything is written anywhere.
bool prepare_run(const CommandLine& command_line);

}  // namespace summary

#endif  // VARNABY_SUMMARY_COMMAND_LINE_H_
