#include "summary/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace summary {
namespace {

std::vector<std::string> mistakes;

void collect_mistake(const char* argument, const char* reason) {
  mistakes.push_back(std::string(argument) + ": " + reason);
}

struct Read {
  CommandLine command_line;
  std::vector<std::string> directories;
};

// The arguments as a shell would quote them, for a failing case's trace.
std::string shown(const std::vector<const char*>& arguments) {
  std::string text;
  for (const char* argument : arguments)
    text += std::string("'") + argument + "' ";
  return text;
}

Read read(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "varnaby");
  mistakes.clear();
  Read result;
  result.command_line = read_command_line(static_cast<int>(arguments.size()),
                                          arguments.data(), collect_mistake);
  for (int i = 0; i < result.command_line.directory_count; ++i) {
    result.directories.push_back(result.command_line.directories[i]);
  }
  return result;
}

// Help and the version win wherever they stand before "--", over any
// mistake, which is then not named: they touch nothing.
TEST(ReadCommandLine, HelpAndVersionWinWhereverTheyStand) {
  struct Case {
    std::vector<const char*> arguments;
    Request request;
  };
  const Case cases[] = {
      {{}, Request::run},
      {{"-h"}, Request::show_usage},
      {{"--help"}, Request::show_usage},
      {{"-V"}, Request::show_version},
      {{"--version"}, Request::show_version},
      {{"-h", "/"}, Request::show_usage},
      {{"/", "-h"}, Request::show_usage},
      {{"--csv", "--help"}, Request::show_usage},
      {{"--no-such-option", "/no/such/directory", "-V"}, Request::show_version},
      // The first of the two is shown.
      {{"--version", "--help"}, Request::show_version},
      {{"-h", "-V"}, Request::show_usage},
      // After "--" they are names like any other.
      {{"--", "--help"}, Request::usage_mistake},
  };
  for (const Case& c : cases) {
    const Read r = read(c.arguments);
    EXPECT_EQ(r.command_line.request, c.request);
    if (c.request != Request::usage_mistake) {
      EXPECT_EQ(mistakes, std::vector<std::string>{});
    }
  }
}

TEST(ReadCommandLine, TakesDirectoriesAndOptions) {
  struct Case {
    std::vector<const char*> arguments;
    std::vector<std::string> directories;
    RowFormat rows;
    bool all;
  };
  const Case cases[] = {
      {{"/"}, {"/"}, RowFormat::none, false},
      {{"."}, {"."}, RowFormat::none, false},
      {{"/", ".", "/"}, {"/", ".", "/"}, RowFormat::none, false},
      {{"--csv"}, {}, RowFormat::csv, false},
      {{"--json"}, {}, RowFormat::json, false},
      // The last of the two wins.
      {{"--csv", "--json"}, {}, RowFormat::json, false},
      {{"--json", "/", "--csv"}, {"/"}, RowFormat::csv, false},
      {{"--all", "."}, {"."}, RowFormat::none, true},
      {{"--", "/", "."}, {"/", "."}, RowFormat::none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.arguments));
    const Read r = read(c.arguments);
    EXPECT_EQ(r.command_line.request, Request::run);
    EXPECT_EQ(r.directories, c.directories);
    EXPECT_EQ(r.command_line.settings.rows, c.rows);
    EXPECT_EQ(r.command_line.settings.all_entries, c.all);
    EXPECT_EQ(mistakes, std::vector<std::string>{});
  }
}

// Every mistake is named, in order, and the whole command line is one
// mistake: nothing runs, whatever good directories stand beside it.
TEST(ReadCommandLine, NamesEveryMistake) {
  struct Case {
    std::vector<const char*> arguments;
    std::vector<std::string> mistakes;
  };
  const Case cases[] = {
      {{"-v"}, {"-v: unknown option"}},
      {{"-help"}, {"-help: unknown option"}},
      {{"--help=all"}, {"--help=all: unknown option"}},
      {{"-hV"}, {"-hV: unknown option"}},
      {{"--CSV"}, {"--CSV: unknown option"}},
      {{""}, {": no such directory"}},
      {{"-"}, {"-: no such directory"}},
      {{"/dev/null"}, {"/dev/null: not a directory"}},
      {{"/no/such/directory", "/"}, {"/no/such/directory: no such directory"}},
      {{"/dev/null/below_a_file"},
       {"/dev/null/below_a_file: no such directory"}},
      // After "--" everything is a name, even one like an option.
      {{"--", "--csv", "/"}, {"--csv: no such directory"}},
      {{"/", "--", "--"}, {"--: no such directory"}},
      {{"x", "--verbose", "/", "/dev/null"},
       {"x: no such directory", "--verbose: unknown option",
        "/dev/null: not a directory"}},
      // --compare needs its file and rows to compare (the file is read
      // when the command line is carried out: rows_file_test.cc).
      {{"--csv", "--compare"},
       {"--compare: needs the rows file of an earlier run"}},
      {{"--compare", "/dev/null"},
       {"--compare: needs --csv, --json or --html"}},
      {{"--compare=/dev/null"}, {"--compare: needs --csv, --json or --html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.arguments));
    const Read r = read(c.arguments);
    EXPECT_EQ(r.command_line.request, Request::usage_mistake);
    EXPECT_EQ(mistakes, c.mistakes);
  }
}

TEST(ReadCommandLine, TakesKeepGoingStdoutAndCompare) {
  const Read going = read({"--keep-going", "/"});
  EXPECT_EQ(going.command_line.request, Request::run);
  EXPECT_TRUE(going.command_line.settings.keep_going);
  EXPECT_FALSE(going.command_line.settings.to_stdout);
  EXPECT_EQ(going.command_line.settings.compare, nullptr);

  const Read to_stdout = read({"/", "--stdout", "--csv"});
  EXPECT_EQ(to_stdout.command_line.request, Request::run);
  EXPECT_TRUE(to_stdout.command_line.settings.to_stdout);
  EXPECT_EQ(to_stdout.command_line.settings.rows, RowFormat::csv);
  EXPECT_EQ(to_stdout.directories, std::vector<std::string>{"/"});
  EXPECT_EQ(going.directories, std::vector<std::string>{"/"});

  // An empty file holds no rows: every row is new.
  const Read compare = read({"--compare", "/dev/null", "--csv", "/"});
  EXPECT_EQ(compare.command_line.request, Request::run);
  EXPECT_FALSE(compare.command_line.settings.keep_going);
  EXPECT_STREQ(compare.command_line.settings.compare, "/dev/null");
  EXPECT_EQ(compare.directories, std::vector<std::string>{"/"});
  EXPECT_EQ(mistakes, std::vector<std::string>{});

  // The file may be joined to the option.
  const Read joined = read({"--json", "--compare=/dev/null", "/"});
  EXPECT_EQ(joined.command_line.request, Request::run);
  EXPECT_STREQ(joined.command_line.settings.compare, "/dev/null");
  EXPECT_EQ(joined.directories, std::vector<std::string>{"/"});
  EXPECT_EQ(mistakes, std::vector<std::string>{});

  // The argument after it is its file whatever it looks like; none is read
  // here.
  for (const std::vector<const char*>& arguments :
       {std::vector<const char*>{"--json", "--compare", "--csv"},
        std::vector<const char*>{"--csv", "--compare", "/no/such/file"},
        std::vector<const char*>{"--csv", "--compare="}}) {
    SCOPED_TRACE(shown(arguments));
    const Read r = read(arguments);
    EXPECT_EQ(r.command_line.request, Request::run);
    EXPECT_STREQ(r.command_line.settings.compare,
                 arguments.back() == std::string_view("--compare=")
                     ? ""
                     : arguments.back());
    EXPECT_EQ(mistakes, std::vector<std::string>{});
  }
}

// --jobs takes a whole number of threads, apart or joined; the default is
// the processors the program may run on. Anything else is a mistake that
// names the number.
TEST(ReadCommandLine, JobsTakesANumberOfThreads) {
  struct Case {
    std::vector<const char*> arguments;
    int32_t jobs;  // 0: a mistake
    std::vector<std::string> mistakes;
  };
  const Case cases[] = {
      {{}, available_processors(), {}},
      {{"--jobs", "1"}, 1, {}},
      {{"--jobs", "4", "/"}, 4, {}},
      {{"--jobs=16"}, 16, {}},
      {{"--jobs", "2", "--jobs", "3"}, 3, {}},
      {{"--jobs", "1024"}, 1024, {}},
      {{"--jobs", "0"}, 0, {"0: is no number of threads from 1 to 1024"}},
      {{"--jobs", "1025"}, 0, {"1025: is no number of threads from 1 to 1024"}},
      {{"--jobs=-2"}, 0, {"-2: is no number of threads from 1 to 1024"}},
      {{"--jobs", "x"}, 0, {"x: is no number of threads from 1 to 1024"}},
      {{"--jobs="}, 0, {": is no number of threads from 1 to 1024"}},
      {{"--jobs"}, 0, {"--jobs: needs a number of threads"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.arguments));
    const Read r = read(c.arguments);
    EXPECT_EQ(mistakes, c.mistakes);
    if (c.jobs == 0) {
      EXPECT_EQ(r.command_line.request, Request::usage_mistake);
    } else {
      EXPECT_EQ(r.command_line.request, Request::run);
      EXPECT_EQ(r.command_line.settings.jobs, c.jobs);
    }
  }
  EXPECT_GE(available_processors(), 1);
}

}  // namespace
}  // namespace summary
