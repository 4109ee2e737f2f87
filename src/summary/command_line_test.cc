#include "summary/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace summary {
namespace {

CommandLine read(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "varnaby");
  return read_command_line(static_cast<int>(arguments.size()),
                           arguments.data());
}

TEST(ReadCommandLine, LooksOnlyAtASingleArgument) {
  struct Case {
    std::vector<const char*> arguments;
    Request request;
  };
  const Case cases[] = {
      {{}, Request::run_here},
      {{"-h"}, Request::show_usage},
      {{"--help"}, Request::show_usage},
      {{"-V"}, Request::show_version},
      {{"--version"}, Request::show_version},
      {{"/"}, Request::run_in_directory},
      {{"."}, Request::run_in_directory},
      // Options are options even where a directory might have their name.
      {{"-h", "/"}, Request::run_here},
      {{"/", "-h"}, Request::run_here},
      {{"--version", "--help"}, Request::run_here},
      {{"-v"}, Request::run_here},
      {{"-help"}, Request::run_here},
      {{"--help=all"}, Request::run_here},
      {{"-hV"}, Request::run_here},
      {{""}, Request::run_here},
      {{"/dev/null"}, Request::run_here},
      {{"/no/such/directory"}, Request::run_here},
      {{"/dev/null/below_a_file"}, Request::run_here},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* argument : c.arguments)
      shown += std::string("'") + argument + "' ";
    SCOPED_TRACE(shown);
    const CommandLine command_line = read(c.arguments);
    EXPECT_EQ(command_line.request, c.request);
    if (c.request == Request::run_in_directory) {
      EXPECT_STREQ(command_line.directory, c.arguments[0]);
    }
  }
}

}  // namespace
}  // namespace summary
