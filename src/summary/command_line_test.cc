#include "summary/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace summary {
namespace {

std::vector<std::string> ignored_lines;

void collect_ignored(const char* argument, const char* reason) {
  ignored_lines.push_back(std::string(argument) + ": " + reason);
}

struct Read {
  CommandLine command_line;
  std::vector<std::string> directories;
};

Read read(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "varnaby");
  ignored_lines.clear();
  Read result;
  result.command_line = read_command_line(static_cast<int>(arguments.size()),
                                          arguments.data(), collect_ignored);
  for (int i = 0; i < result.command_line.directory_count; ++i) {
    result.directories.push_back(result.command_line.directories[i]);
  }
  return result;
}

TEST(ReadCommandLine, HelpAndVersionCountOnlyAlone) {
  struct Case {
    std::vector<const char*> arguments;
    Request request;
    std::vector<std::string> ignored;
  };
  const Case cases[] = {
      {{}, Request::run, {}},
      {{"-h"}, Request::show_usage, {}},
      {{"--help"}, Request::show_usage, {}},
      {{"-V"}, Request::show_version, {}},
      {{"--version"}, Request::show_version, {}},
      // Among other arguments they are ignored, and said to be.
      {{"-h", "/"}, Request::run, {"-h: counts only alone"}},
      {{"/", "-h"}, Request::run, {"-h: counts only alone"}},
      {{"--version", "--help"},
       Request::run,
       {"--version: counts only alone", "--help: counts only alone"}},
      {{"--csv", "--help"}, Request::run, {"--help: counts only alone"}},
  };
  for (const Case& c : cases) {
    const Read r = read(c.arguments);
    EXPECT_EQ(r.command_line.request, c.request);
    EXPECT_EQ(ignored_lines, c.ignored);
  }
}

TEST(ReadCommandLine, TakesDirectoriesAndOptionsAndNamesTheRest) {
  struct Case {
    std::vector<const char*> arguments;
    std::vector<std::string> directories;
    RowFormat rows;
    bool all;
    std::vector<std::string> ignored;
  };
  const Case cases[] = {
      {{"/"}, {"/"}, RowFormat::none, false, {}},
      {{"."}, {"."}, RowFormat::none, false, {}},
      {{"/", ".", "/"}, {"/", ".", "/"}, RowFormat::none, false, {}},
      {{"--csv"}, {}, RowFormat::csv, false, {}},
      {{"--json"}, {}, RowFormat::json, false, {}},
      // The last of the two wins.
      {{"--csv", "--json"}, {}, RowFormat::json, false, {}},
      {{"--json", "/", "--csv"}, {"/"}, RowFormat::csv, false, {}},
      {{"--all", "."}, {"."}, RowFormat::none, true, {}},
      {{"-v"}, {}, RowFormat::none, false, {"-v: unknown option"}},
      {{"-help"}, {}, RowFormat::none, false, {"-help: unknown option"}},
      {{"--help=all"},
       {},
       RowFormat::none,
       false,
       {"--help=all: unknown option"}},
      {{"-hV"}, {}, RowFormat::none, false, {"-hV: unknown option"}},
      {{"--CSV"}, {}, RowFormat::none, false, {"--CSV: unknown option"}},
      {{""}, {}, RowFormat::none, false, {": not a directory"}},
      {{"-"}, {}, RowFormat::none, false, {"-: not a directory"}},
      {{"/dev/null"},
       {},
       RowFormat::none,
       false,
       {"/dev/null: not a directory"}},
      {{"/no/such/directory", "/"},
       {"/"},
       RowFormat::none,
       false,
       {"/no/such/directory: not a directory"}},
      {{"/dev/null/below_a_file"},
       {},
       RowFormat::none,
       false,
       {"/dev/null/below_a_file: not a directory"}},
      // After "--" everything is a name, even one like an option.
      {{"--", "--csv", "/"},
       {"/"},
       RowFormat::none,
       false,
       {"--csv: not a directory"}},
      {{"/", "--", "--"},
       {"/"},
       RowFormat::none,
       false,
       {"--: not a directory"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* argument : c.arguments)
      shown += std::string("'") + argument + "' ";
    SCOPED_TRACE(shown);
    const Read r = read(c.arguments);
    EXPECT_EQ(r.command_line.request, Request::run);
    EXPECT_EQ(r.directories, c.directories);
    EXPECT_EQ(r.command_line.settings.rows, c.rows);
    EXPECT_EQ(r.command_line.settings.all_entries, c.all);
    EXPECT_EQ(ignored_lines, c.ignored);
  }
}

}  // namespace
}  // namespace summary
