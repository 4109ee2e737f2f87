// --html FILE: what the program writes besides the page stays byte for byte
// as without it, a FILE that cannot be written is a mistake that runs
// nothing, and the page is replaced only by a run that completes. What the
// page shows is checked in a browser (tests/browser/page_test.py).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "case_inputs.h"
#include "fifo_log.h"
#include "process_view.h"
#include "program_run.h"
#include "scratch_test.h"

namespace e2e {
namespace {

class PageTest : public ScratchTest {
 protected:
  PageTest() : ScratchTest("varnaby-page") {}

  // A directory under the root with the fillers around `logs`.
  fs::path directory(
      const std::string& name,
      const std::vector<std::pair<std::string, std::string>>& logs) {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    add_fillers_around(dir);
    for (const auto& [log, bytes] : logs) write_file(dir / log, bytes);
    return dir;
  }

  fs::path series(const std::string& name) {
    return directory(name, {{"m1.log", normal_log("first", " 1.5")},
                            {"m2.log", normal_log("second", " 250.25")},
                            {"m3.log", kPipedLog.data()},
                            {"m4.log", "no control file here\n"}});
  }

  Outcome run(std::vector<std::string> arguments,
              RunAs run_as = RunAs::invoking_user,
              StandardOutput standard_output = StandardOutput::captured) {
    return run_program(root_, root_ / "capture",
                       {.run_as = run_as,
                        .standard_output = standard_output,
                        .arguments = std::move(arguments)});
  }

  // The names in `dir`, for a check that nothing was left or added.
  static std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  void SetUp() override {
    ScratchTest::SetUp();
    fs::create_directory(root_ / "capture");
  }
};

// Every combination the page takes: standard output, standard error, the
// status, log.res and list_log are those of the same run without it.
TEST_F(PageTest, EverythingElseIsAsWithoutThePage) {
  series("a");
  series("b");
  write_file(root_ / "b" / "m9.log", normal_log("ninth", " ********"));
  const Outcome rows = run({"--all", "--csv", "a"});
  write_file(root_ / "before.csv", rows.out);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"plain", {"a"}},
      {"all", {"--all", "a"}},
      {"keep_going", {"--keep-going", "b"}},
      {"csv", {"--csv", "a"}},
      {"json_all", {"--json", "--all", "a"}},
      {"compare", {"--all", "--csv", "--compare", "before.csv", "a"}},
      {"several", {"a", "b", "--keep-going"}},
      {"several_csv", {"--csv", "--all", "--keep-going", "a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome without = run(c.arguments);
    std::vector<std::string> files;
    for (const char* dir : {"a", "b"}) {
      files.push_back(read_file(root_ / dir / "log.res"));
      files.push_back(read_file(root_ / dir / "list_log"));
    }
    fs::remove(root_ / "page.html");
    std::vector<std::string> with_page = c.arguments;
    with_page.insert(with_page.begin(), {"--html", "page.html"});
    const Outcome with = run(with_page);
    EXPECT_EQ(with.exit_status, without.exit_status);
    EXPECT_EQ(first_difference(without.out, with.out), "");
    EXPECT_EQ(first_difference(without.err, with.err), "");
    size_t i = 0;
    for (const char* dir : {"a", "b"}) {
      EXPECT_EQ(
          first_difference(files[i++], read_file(root_ / dir / "log.res")), "")
          << dir;
      EXPECT_EQ(
          first_difference(files[i++], read_file(root_ / dir / "list_log")), "")
          << dir;
    }
    const std::string page = read_file(root_ / "page.html");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 80);
    EXPECT_TRUE(page.ends_with("</html>\n"));
    // A section per directory named.
    size_t sections = 0;
    for (size_t at = 0; (at = page.find("<section>", at)) != std::string::npos;
         ++at) {
      ++sections;
    }
    EXPECT_EQ(sections, c.name == std::string("several") ||
                                c.name == std::string("several_csv")
                            ? 2u
                            : 1u);
  }
}

// FILE is taken from where the program starts, not from the directory it
// runs in, and --html=FILE is the same option.
TEST_F(PageTest, FileIsTakenFromTheStartingDirectory) {
  series("a");
  fs::create_directory(root_ / "pages");
  const Outcome o = run({"--html=pages/a.html", "a"});
  EXPECT_EQ(o.exit_status, 0) << o.err;
  EXPECT_TRUE(fs::is_regular_file(root_ / "pages" / "a.html"));
  EXPECT_FALSE(fs::exists(root_ / "a" / "pages"));
  EXPECT_EQ(names_in(root_ / "pages"), std::set<std::string>{"a.html"});
}

// A FILE that cannot be written is named with the usage line, status 2,
// and nothing runs: no listing, no log.res, no page, nothing left aside.
TEST_F(PageTest, AFileThatCannotBeWrittenIsAMistake) {
  series("a");
  write_file(root_ / "plain_file", "x");
  fs::create_directory(root_ / "closed");
  fs::permissions(root_ / "closed",
                  fs::perms::owner_all | fs::perms::group_read |
                      fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec);
  fs::permissions(root_, fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
    RunAs run_as = RunAs::invoking_user;
  };
  const std::vector<Case> cases = {
      {"no_file", {"a", "--html"}, "'--html': needs the name of the page"},
      {"no_folder",
       {"--html", "missing/page.html", "a"},
       "'missing/page.html': its folder does not exist"},
      {"folder_is_a_file",
       {"--html", "plain_file/page.html", "a"},
       "'plain_file/page.html': its folder does not exist"},
      {"a_directory", {"--html", "closed", "a"}, "'closed': is a directory"},
      {"names_a_folder",
       {"--html", "closed/", "a"},
       "'closed/': names a folder, not a file"},
      {"unwritable_folder",
       {"--html", "closed/page.html", "a"},
       "'closed/page.html': its folder may not be written",
       RunAs::nobody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.run_as == RunAs::nobody && !can_run_as_nobody()) continue;
    const std::set<std::string> before = names_in(root_ / "a");
    const Outcome o = run(c.arguments, c.run_as);
    EXPECT_EQ(o.exit_status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("varnaby: " + c.message), std::string::npos) << o.err;
    EXPECT_TRUE(o.err.ends_with("Usage: varnaby [OPTION]... [DIRECTORY]...\n"))
        << o.err;
    EXPECT_EQ(names_in(root_ / "a"), before);
    EXPECT_EQ(names_in(root_ / "closed"), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(root_ / "page.html"));
  }
}

// A run that ends early leaves an earlier page byte for byte, and nothing
// beside it; the run that completes replaces it, keeping its permission
// bits.
TEST_F(PageTest, OnlyARunThatCompletesReplacesThePage) {
  series("a");
  directory("broken", {{"m1.log", normal_log("first", " 1.5")},
                       {"m2.log", normal_log("second", " ********")}});
  const std::string earlier = "<p>the page of last night</p>\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    StandardOutput standard_output = StandardOutput::captured;
  };
  const Case cases[] = {
      {"report", {"broken"}},
      {"report_in_second_of_several", {"a", "broken"}},
      {"report_in_first_of_several", {"broken", "a"}},
      {"rows_to_a_full_device", {"--csv", "a"}, StandardOutput::full_device},
      {"screen_to_a_full_device", {"a", "a"}, StandardOutput::full_device},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(root_ / "page.html", earlier);
    fs::permissions(root_ / "page.html",
                    fs::perms::owner_read | fs::perms::owner_write);
    const std::set<std::string> before = names_in(root_);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), {"--html", "page.html"});
    const Outcome o = run(arguments, RunAs::invoking_user, c.standard_output);
    EXPECT_NE(o.exit_status, 0);
    EXPECT_EQ(read_file(root_ / "page.html"), earlier);
    EXPECT_EQ(names_in(root_), before);
  }
  const Outcome o = run({"--html", "page.html", "a"});
  EXPECT_EQ(o.exit_status, 0) << o.err;
  EXPECT_NE(read_file(root_ / "page.html"), earlier);
  struct stat status;
  ASSERT_EQ(stat((root_ / "page.html").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// A signal in the middle of the walk (the run waits for a FIFO log's
// writer) ends the run with its report; the earlier page stays as it was.
TEST_F(PageTest, ASignalDuringTheWalkKeepsThePage) {
  const std::string earlier = "<p>the page of last night</p>\n";
  for (const int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    const fs::path dir = directory("waiting" + std::to_string(signo), {});
    FifoLog fifo(dir / "m1.log");
    ASSERT_TRUE(fifo.ready());
    write_file(root_ / "page.html", earlier);
    const std::set<std::string> before = names_in(root_);
    const StartedProgram program =
        start_program(root_, root_ / "capture",
                      {.arguments = {"--html", "page.html", dir.string()}});
    ASSERT_GT(program.pid, 0);
    ASSERT_TRUE(wait_until(program.pid, std::chrono::seconds(30), [&] {
      return holds_open(program.pid, fifo.path());
    })) << "the run never opened the FIFO log";
    kill(program.pid, signo);
    const Outcome o = wait_for_program(program, std::chrono::seconds(30));
    EXPECT_FALSE(o.timed_out);
    EXPECT_NE(o.exit_status, 0);
    EXPECT_EQ(read_file(root_ / "page.html"), earlier);
    EXPECT_EQ(names_in(root_), before);
  }
}

}  // namespace
}  // namespace e2e
