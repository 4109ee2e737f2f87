/*
 * Reads the arguments into a CommandLine, then carries it out. read_command_line lets --help or
 * --version win over everything else; otherwise it takes options into RunSettings, moves directory
 * names to the front of argv, and names every mistake through the caller's ArgumentMistake.
 * carry_out writes the usage, the version or the usage line, or reads the PREVIOUS rows and hands
 * everything to run_directories.
 */
#include "summary/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "records/line_file.h"
#include "records/note_line.h"
#include "summary/previous_rows.h"
#include "summary/report_page.h"
#include "summary/row_columns.h"
#include "summary/rows_file.h"
#include "summary/run_directories.h"

namespace summary {
namespace {

using records::kStandardOutput;
using records::write_record;

// The bare --compare, --html and --jobs are matched exactly before these prefixes, and their value
// then comes from the next argument.
constexpr std::string_view kCompareJoined = "--compare=";
constexpr std::string_view kHtmlJoined = "--html=";
constexpr std::string_view kJobsJoined = "--jobs=";

// The most scanning threads --jobs takes: more only hold memory.
constexpr int32_t kMostJobs = 1024;

// The number of threads `text` asks for; 0 when it is no number from 1 to
// kMostJobs.
int32_t jobs_in(std::string_view text) {
  // Digits only, so a sign, a blank or an empty text gives 0. The check in the loop stops at the
  // first prefix above kMostJobs, so jobs stays below 10 250 and cannot overflow: "2000" fails at
  // its fourth digit, "0008" gives 8, and "0" gives 0.
  int32_t jobs = 0;
  if (text.empty()) return 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    jobs = jobs * 10 + (c - '0');
    if (jobs > kMostJobs) return 0;
  }
  return jobs;
}

bool is_one_of(std::string_view argument, std::string_view short_form,
               std::string_view long_form) {
  return argument == short_form || argument == long_form;
}

// Each entry is one line of --help; kUsage[0] alone is also written after a command-line mistake.
// The static_assert below checks the "Row columns: " paragraph, so its names, commas and the text
// between them must stay exact.
constexpr records::TextPiece kUsage[] = {
    "Usage: varnaby [OPTION]... [DIRECTORY]...",
    "Summarise the Zentrova refinement logs (*.log) of each DIRECTORY, or of",
    "the current directory, one line per run.",
    "",
    "Files written in each directory:",
    "  list_log  the listing of the logs",
    "  log.res   a line per examined log found, the CPU totals",
    "Both are replaced only when the run completes.",
    "The problems, missing logs and totals also go to standard output.",
    "",
    "  --csv          write one CSV row per listing line to standard output,",
    "                 after a header row, in place of the screen lines",
    "  --json         the same rows as JSON Lines (one object per line)",
    "                 (given both, the last of --csv and --json wins)",
    "  --all          examine every listing line, not only the sixth to the",
    "                 last but two",
    "  --keep-going   count a CPU time that is not a number as none, with a",
    "                 warning on standard error, instead of ending the run",
    "  --compare PREVIOUS",
    "                 with --csv, --json or --html: end each row with a",
    "                 column 'change', new, changed or same against the row",
    "                 of the same directory and log in PREVIOUS (the rows of",
    "                 an earlier run, CSV or JSON Lines), or unexamined when",
    "                 a run left the log unexamined (use --all in both), and",
    "                 with what that row said; series_a/ and ./series_a are",
    "                 the directory series_a. After a directory's rows come",
    "                 those of PREVIOUS whose log is gone, 'gone'",
    "  --stdout       write nothing in the directory: standard output holds",
    "                 what log.res would hold, then the warning (with --csv",
    "                 or --json: the rows only)",
    "  --html FILE    also write a page of the run to FILE (HTML with plots",
    "                 of the factor and CPU seconds, the problems and the",
    "                 rows; FILE is taken from the directory the program",
    "                 starts in), replaced only when every run completes",
    "  --jobs N       scan the logs on N threads (default: one for each",
    "                 processor the program may run on); the output is the",
    "                 same for every N",
    "  --             end of options: every argument after it is a directory",
    "  -h, --help     show this text and do nothing else",
    "  -V, --version  show the version and do nothing else",
    "",
    "Row columns: directory,entry,log,examined,outcome,control_file,",
    "stochastic,cpu_seconds,factor,factor_value,factor_number,modified,size",
    "and with --compare change,previous_outcome,previous_cpu_seconds,",
    "previous_factor_number; modified is UTC, YYYY-MM-DDTHH:MM:SSZ.",
    "",
    "With several directories each runs as if started there; the screen",
    "lines of each follow a line '==> DIRECTORY <=='. The exit status is 0",
    "when every run ended with 0, else that of the first one that did not.",
    "An unknown option, a name that is not a directory, a PREVIOUS that",
    "is no rows file or a FILE whose folder is missing or may not be",
    "written runs nothing: it is named on standard error with the usage",
    "line, and the status is 2.",
    "A run holds its directory until it ends (a second run there waits),",
    "leaves list_log and log.res as they were unless it completes, and",
    "counts and names on standard error the listed logs it left",
    "unexamined. A signal sent to the program alone also ends the",
    "directory being run.",
    "Manual: man varnaby",
};

// Whether `rest` starts with `text`, which is then taken off it.
constexpr bool take_text(records::TextPiece& rest, records::TextPiece text) {
  if (!rest.starts_with(text)) return false;
  rest.remove_prefix(text.size());
  return true;
}

// Whether `rest` starts with the names of columns [first, end) between
// commas, which are then taken off it.
constexpr bool take_names(records::TextPiece& rest, size_t first, size_t end) {
  // A comma goes between names only, so for first 0 the text must start with the name of column 0
  // itself.
  for (size_t i = first; i < end; ++i) {
    if (i > first && !take_text(rest, ",")) return false;
    if (!take_text(rest, kColumns[i].name)) return false;
  }
  return true;
}

// The usage lists the row columns as row_columns.h has them, in their
// order: its lines from "Row columns: " on, read as one text (a line that
// ends in a comma goes on without a blank) to the paragraph's end, start
// with them.
constexpr bool usage_lists_the_columns() {
  // For example, the line ending "modified,size" has no final comma, so a blank goes before the
  // next line and the joined text reads "...size and with --compare change,...", as take_text
  // expects below.
  char text[1024] = {};
  size_t size = 0;
  for (const records::TextPiece line : kUsage) {
    if (size == 0 && !line.starts_with("Row columns: ")) continue;
    if (line.empty()) break;  // the paragraph's end
    if (size > 0 && text[size - 1] != ',') text[size++] = ' ';
    for (const char c : line) {
      // A paragraph longer than the buffer makes the check false, so the build fails instead of
      // writing past text.
      if (size == sizeof text) return false;
      text[size++] = c;
    }
  }
  // The row columns come first, then the columns --compare adds, ending at the semicolon; nothing
  // after it is checked.
  records::TextPiece rest(text, size);
  return take_text(rest, "Row columns: ") && take_names(rest, 0, kRowColumns) &&
         take_text(rest, " and with --compare ") &&
         take_names(rest, kRowColumns, kAllColumns) && take_text(rest, ";");
}
// Evaluated at compile time: renaming or reordering a column without changing the usage text fails
// the build.
static_assert(usage_lists_the_columns());

void write_usage() {
  for (const records::TextPiece line : kUsage) {
    write_record(kStandardOutput, {line});
  }
}

void write_version() {
  write_record(kStandardOutput, {"varnaby " VARNABY_VERSION});
}

void write_usage_line() { records::write_note_line({kUsage[0]}); }

// The request of --help or --version, whichever comes first before "--";
// `run` when neither is there.
Request request_shown(int argc, const char* argv[]) {
  // Runs before any other argument is examined, so --help after an unknown option still shows the
  // usage with status 0. Scanning stops at "--", after which "-h" is a directory name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (is_one_of(argument, "-h", "--help")) return Request::show_usage;
    if (is_one_of(argument, "-V", "--version")) return Request::show_version;
  }
  return Request::run;
}

// What is wrong with `name` as a directory to run in; nullptr when it is
// one, or may be one that cannot be looked at.
const char* directory_mistake(const char* name) {
  struct stat status;
  if (stat(name, &status) == 0) {
    return S_ISDIR(status.st_mode) ? nullptr : "not a directory";
  }
  // stat follows symbolic links. Only a name that is surely absent counts as a mistake; any other
  // failure, such as EACCES, lets the name through to be run.
  if (errno == ENOENT || errno == ENOTDIR) return "no such directory";
  return nullptr;
}

// --compare needs rows or a page to compare.
template <typename Wrong>
void check_compare(const RunSettings& settings, Wrong wrong) {
  // Checked after the whole loop, so --compare may come before or after --csv, --json or --html.
  if (settings.compare != nullptr && settings.rows == RowFormat::none &&
      settings.page.path == nullptr) {
    wrong("--compare", "needs --csv, --json or --html");
  }
}

// The page's folder must exist and take a new file, found before anything
// runs; its draft is opened here.
template <typename Wrong>
void check_page(RunSettings& settings, Wrong wrong) {
  if (settings.page.path == nullptr) return;
  std::string mistake;
  // open_page_file fills settings.page, which is why settings is taken by reference; on failure
  // its mistake text becomes the reason.
  if (!open_page_file(settings.page.path, settings.page, mistake)) {
    wrong(settings.page.path, mistake.c_str());
  }
}

}  // namespace

void report_argument_mistake(const char* argument, const char* reason) {
  // One line: the program's name, the argument in quotes, then the reason.
  records::write_note_line({"varnaby: '", argument, "': ", reason});
}

CommandLine read_command_line(int argc, const char* argv[],
                              ArgumentMistake mistake) {
  CommandLine command_line;
  // Set first so that any --jobs overrides the default.
  command_line.settings.jobs = available_processors();
  command_line.request = request_shown(argc, argv);
  // Help and version return before parsing, so no other argument is checked and no mistake is
  // named.
  if (command_line.request != Request::run) return command_line;
  int directories = 0;
  bool options_ended = false;
  // wrong does not stop the loop: each bad argument is named in turn, and the request ends up as
  // usage_mistake.
  auto wrong = [&](const char* argument, const char* reason) {
    mistake(argument, reason);
    command_line.request = Request::usage_mistake;
  };
  for (int i = 1; i < argc; ++i) {
    const char* const argument = argv[i];
    const std::string_view text = argument;
    // A lone "-" and every argument after "--" are taken as directory names.
    if (!options_ended && text.size() > 1 && text.front() == '-') {
      if (text == "--") {
        options_ended = true;
      } else if (text == "--csv") {
        command_line.settings.rows = RowFormat::csv;
      } else if (text == "--json") {
        command_line.settings.rows = RowFormat::json;
      } else if (text == "--all") {
        command_line.settings.all_entries = true;
      } else if (text == "--keep-going") {
        command_line.settings.keep_going = true;
      } else if (text == "--stdout") {
        command_line.settings.to_stdout = true;
      } else if (text == "--compare") {
        // As the last argument --compare has no file; otherwise the next argument is taken
        // whatever it is, even one starting with '-'.
        if (i + 1 == argc) {
          wrong(argument, "needs the rows file of an earlier run");
        } else {
          command_line.settings.compare = argv[++i];
        }
      } else if (text == "--html") {
        if (i + 1 == argc) {
          wrong(argument, "needs the name of the page to write");
        } else {
          command_line.settings.page.path = argv[++i];
        }
      } else if (text.starts_with(kHtmlJoined)) {
        command_line.settings.page.path = argument + kHtmlJoined.size();
      } else if (text == "--jobs" || text.starts_with(kJobsJoined)) {
        // joined tells "--jobs=N" from "--jobs N"; only the separate form can run out of
        // arguments.
        const bool joined = text != "--jobs";
        if (!joined && i + 1 == argc) {
          wrong(argument, "needs a number of threads");
        } else {
          const char* const number =
              joined ? argument + kJobsJoined.size() : argv[++i];
          const int32_t jobs = jobs_in(number);
          if (jobs == 0) {
            // The text named is the number, not the option: for "--jobs=0" it is "0".
            wrong(number, "is no number of threads from 1 to 1024");
          } else {
            command_line.settings.jobs = jobs;
          }
        }
      } else if (text.starts_with(kCompareJoined)) {
        // The file joined to the option, as long options often take it.
        command_line.settings.compare = argument + kCompareJoined.size();
      } else {
        wrong(argument, "unknown option");
      }
    } else if (const char* reason = directory_mistake(argument)) {
      wrong(argument, reason);
    } else {
      // Directory names are packed in place at the front of argv. The slot 1 + directories is
      // never beyond i, so no unread argument is overwritten: for "--csv a b", a goes to argv[1]
      // and b to argv[2].
      argv[1 + directories++] = argument;
    }
  }
  command_line.directories = argv + 1;
  command_line.directory_count = directories;
  // Both checks come after the loop, so the order of the options does not matter.
  check_compare(command_line.settings, wrong);
  check_page(command_line.settings, wrong);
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
    case Request::usage_mistake:
      write_usage_line();
      return kUsageMistakeStatus;
    case Request::run:
      break;
  }
  // A copy, since command_line is const and settings.previous must point at the rows read below.
  RunSettings settings = command_line.settings;
  // The rows to compare with, read before any directory runs: a file that
  // is no rows file is a mistake on the command line, and nothing runs.
  // They live to the end of the program.
  PreviousRows previous;
  if (settings.compare != nullptr) {
    std::string mistake;
    // Read before any directory runs, so a bad file stops everything with the usage-mistake
    // status.
    if (!read_rows_file(settings.compare, previous, mistake)) {
      report_argument_mistake(settings.compare, mistake.c_str());
      write_usage_line();
      return kUsageMistakeStatus;
    }
    settings.previous = &previous;
  }
  return run_directories(settings, command_line.directories,
                         command_line.directory_count);
}

}  // namespace summary
