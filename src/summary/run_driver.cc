#include "summary/run_driver.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "frame/floating_point_mode.h"
#include "records/line_buffer.h"
#include "records/line_file.h"
#include "records/note_line.h"
#include "summary/listing.h"
#include "summary/log_name.h"
#include "summary/log_outcome.h"
#include "summary/number_fields.h"
#include "summary/previous_rows.h"
#include "summary/read_ahead.h"
#include "summary/report_page.h"
#include "summary/row_writer.h"
#include "summary/run_settings.h"
#include "summary/scan_log.h"
#include "summary/screen.h"
#include "summary/working_fields.h"

namespace summary {
namespace {

using records::kRecordBreak;
using records::kResultsChannel;
using records::kStandardOutput;
using records::TextPiece;
using records::write_record;

constexpr TextPiece kBanner1 =
    "                =========Program Varnaby=========";
constexpr TextPiece kBanner2 =
    "     Program to extract information from Zentrova LOG files";
constexpr TextPiece kBanner3 =
    "                ========= Quorvex 2000  =========";
constexpr TextPiece kListingName = "list_log";
constexpr TextPiece kResultsName = "log.res";
// One line in the layout of "ls -l" per name that "*.log" matches, in the
// order that ls sorts them. The names reach ls through a pipe, never the
// argument list, so a name that begins with "-" is no option and no number
// of names is too many; -d lists a directory as itself, not its contents.
// xargs may split the names over several ls runs, each sorting only its
// own share, so sort -z, which collates in the same locale as ls, sorts
// them first: the runs then keep ls's order across their borders too. A
// pattern that matched nothing stays "*.log", and no such file exists: the
// listing is then empty. The commands' exit status is not looked at (a name
// gone before ls saw it costs only its line): the shell ends with 0 unless
// it could not go on itself.
constexpr char kListingCommand[] =
    "set -- *.log; "
    "if [ \"$1\" != '*.log' ] || [ -e \"$1\" ] || [ -L \"$1\" ]; then "
    "printf '%s\\0' \"$@\" | sort -z | xargs -0 ls -ld --; "
    "fi; exit 0";
// Written on standard error when another run holds the directory or
// log.res.
constexpr TextPiece kResultsWaitNote =
    "varnaby: log.res is in use by another run; waiting for it to end";

// The examined entries: the listing's sixth line to its last but two, or
// every line when the command line asks for all.
constexpr int32_t kFirstExamined = 6;
constexpr int32_t kLinesAfterExamined = 2;

int32_t first_examined() {
  return run_settings().all_entries ? 1 : kFirstExamined;
}

int32_t last_examined(int32_t lines) {
  return run_settings().all_entries ? lines : lines - kLinesAfterExamined;
}

// Zero or less for a listing too short to hold any.
int32_t examined_count(int32_t lines) {
  return last_examined(lines) - first_examined() + 1;
}

// What was found for the listing line under examination.
LogOutcome outcome;

// The warning is written when more than this percentage of the examined
// entries failed.
constexpr float kFailurePercentLimit = 20.0f;
constexpr float kSecondsPerMinute = 60.0f;

void write_banner(int32_t channel) {
  write_record(channel, {kRecordBreak, kBanner1, kRecordBreak, kBanner2,
                         kRecordBreak, kBanner3, kRecordBreak});
}

// The descriptor of the run's own listing, open for the whole run.
int g_listing_fd = -1;

// From the listing's start, through the run's own descriptor: another run
// may have put its listing under the name meanwhile.
void open_listing() {
  records::open_line_file_on(records::kListingChannel, g_listing_fd,
                             kListingName);
}

bool read_listing_line(ListingLineField& entry) {
  return records::read_record(records::kListingChannel, entry) ==
         records::ReadStatus::ok;
}

// Counts the lines of the listing. The table keeps the first of them; the
// walk reads the rest again when it gets there, so the count is known
// before the first entry is examined and the table never grows.
int32_t read_listing() {
  open_listing();
  ListingLineField beyond_table;
  int32_t lines = 0;
  while (lines < std::numeric_limits<int32_t>::max()) {
    ListingLineField& entry =
        lines < kListingEntries ? NAMEFILES[lines] : beyond_table;
    if (!read_listing_line(entry)) break;
    ++lines;
  }
  return lines;
}

// Fills the table with the listing lines from `first` on. The first refill
// reads the listing again from its start and reads past the lines before
// `first`; later ones read on. A line that the listing no longer holds leaves
// its entry blank, which the walk skips.
void refill_table(int32_t first) {
  if (!records::channel_is_open(records::kListingChannel)) {
    open_listing();
    for (int32_t line = 1; line < first; ++line) {
      if (!read_listing_line(NAMEFILES[0])) break;
    }
  }
  for (ListingLineField& entry : NAMEFILES) {
    if (!read_listing_line(entry)) records::assign_text(entry.ref(), "");
  }
}

// The free-form count record: a leading blank, the text, the count in 12
// columns, a blank, " lines".
void write_count(int32_t channel, TextPiece text, int32_t count) {
  char field[kCountColumns];
  write_record(channel, {" ", text, count_field(count, field), " ", " lines"});
}

// The file name of a listing entry, given without its trailing blanks: the
// text after its last blank, into FILELOG. Returns the name as it stands
// there, so that the wide field is not searched for its end again.
TextPiece take_log_name(TextPiece text) {
  const TextPiece name = log_name_in(text, J);
  records::assign_text(FILELOG.ref(), name);
  return FILELOG.piece().substr(0,
                                std::min<size_t>(name.size(), kLogNameWidth));
}

// Entry k of the listing. The table holds the lines from `table_first`
// on; an entry past them moves the table along to the next lines.
TextPiece listing_entry(int32_t k, int32_t& table_first) {
  if (k - table_first >= kListingEntries) {
    table_first += kListingEntries;
    refill_table(table_first);
  }
  return NAMEFILES[k - table_first].piece();
}

void examine_entry(TextPiece name, int32_t& bad_logs, float& cpu_total) {
  if (!records::file_exists(name)) {
    write_screen({" => File ", name, " not found!"});
    outcome.kind = OutcomeKind::not_found;
    bad_logs += 1;
    return;
  }
  // The status the check just took, read ahead or asked for: no call more.
  const struct stat& status = records::found_file_status();
  outcome.has_file_status = true;
  outcome.modified = status.st_mtim.tv_sec;
  outcome.size = status.st_size;
  scan_log(name, bad_logs, cpu_total, outcome);
}

// Listing line k: examined when it lies in the examined range, shown as a
// row when rows are asked for. A blank line is neither.
void take_entry(int32_t k, TextPiece entry, int32_t lines, int32_t& bad_logs,
                float& cpu_total, PageSection* page) {
  const TextPiece text = records::trim_text(entry);
  if (text.empty()) return;
  const TextPiece name = take_log_name(text);
  const bool examined = k >= first_examined() && k <= last_examined(lines);
  start_outcome(outcome, k, name, examined);
  if (examined) examine_entry(name, bad_logs, cpu_total);
  const RunSettings& settings = run_settings();
  const char* change = settings.compare != nullptr
                           ? change_of(settings.directory, outcome)
                           : nullptr;
  if (page != nullptr) page->take(outcome, change);
  if (settings.rows == RowFormat::none) return;
  write_row(settings.rows, settings.directory, outcome, change);
}

void write_gone_row(const PreviousRow& row) {
  write_record(kStandardOutput, {compose_gone_row(run_settings().rows, row)});
}

void walk_entries(int32_t lines, int32_t& bad_logs, float& cpu_total,
                  PageSection* page) {
  // Rows and the page show the lines left out too, so the walk then covers
  // them all.
  const bool rows = run_settings().rows != RowFormat::none;
  const bool every_line = rows || page != nullptr;
  const int32_t first = every_line ? 1 : first_examined();
  const int32_t last = every_line ? lines : last_examined(lines);
  int32_t table_first = 1;
  for (int32_t k = first; k <= last; ++k) {
    const TextPiece entry = listing_entry(k, table_first);
    read_ahead_listing(k, table_first, first_examined(), last_examined(lines));
    take_entry(k, entry, lines, bad_logs, cpu_total, page);
  }
  records::close_line_file(records::kListingChannel);
  const RunSettings& settings = run_settings();
  if (rows && settings.compare != nullptr) {
    visit_gone_rows(settings.directory, write_gone_row);
  }
}

void write_total(TextPiece label, float value, TextPiece unit) {
  char field[kFixedPointColumns];
  const TextPiece number = fixed_point_field(value, field);
  write_screen({label, number, unit});
  write_record(kResultsChannel, {label, number, unit});
}

// More than a fifth of the examined entries failed, computed in 4-byte
// reals; a NaN (no entry examined) compares false.
bool too_many_failures(int32_t bad_logs, int32_t lines) {
  const float percentage = static_cast<float>(bad_logs) * 100.0f /
                           static_cast<float>(examined_count(lines));
  return percentage > kFailurePercentLimit;
}

// After a run that completes, the listed logs that the rule of position left
// unexamined are counted on standard error, so that none is skipped in
// silence; standard output and log.res stay as they are. Nothing with --all
// or an empty listing.
void write_unexamined_note(int32_t lines) {
  if (run_settings().all_entries || lines == 0) return;
  const int32_t unexamined = lines - std::max(examined_count(lines), 0);
  char count[kDecimalTextBytes];
  char total[kDecimalTextBytes];
  // Every line is left out of a listing too short to have a sixth line
  // before its last two.
  const TextPiece which =
      unexamined < lines
          ? "the first five and the last two lines of the listing"
          : "every line of a listing of seven lines or "
            "fewer";
  records::write_note_line({"varnaby: ", decimal_text(unexamined, count),
                            " of ", decimal_text(lines, total),
                            " listed logs were not examined (", which,
                            "); --all examines every one"});
}

}  // namespace

void run_driver() {
  frame::set_flush_to_zero_mode();
  const std::unique_ptr<PageSection> page = start_page_section(run_settings());
  if (screen_lines_shown()) write_banner(kStandardOutput);
  // Held before the listing is made, to the end of the run: the listing and
  // the summary are always one run's.
  hold_directory(kResultsWaitNote);
  g_listing_fd = make_listing(kListingCommand, kListingName);

  const int32_t lines = read_listing();
  if (screen_lines_shown()) {
    write_count(kStandardOutput, "File: List_log contains ", lines);
  }
  records::close_line_file(records::kListingChannel);

  records::open_line_file(kResultsChannel, kResultsName,
                          records::OpenMode::create_if_missing);
  // Held to the end of the run: two runs never write log.res at once.
  records::lock_line_file(kResultsChannel, kResultsWaitNote);
  write_banner(kResultsChannel);
  write_count(kResultsChannel, " => The file: List_log contains ", lines);
  write_record(kResultsChannel, {" "});

  int32_t bad_logs = 0;
  float cpu_total = 0.0f;
  walk_entries(lines, bad_logs, cpu_total, page.get());

  const float cpu_seconds = cpu_total;
  write_total(" => Total CPU Time:", cpu_total, " seconds");
  cpu_total = cpu_total / kSecondsPerMinute;
  write_total(" =>                ", cpu_total, " minutes");
  write_screen({"   FINAL RESULTS IN FILE: log.res"});
  if (too_many_failures(bad_logs, lines)) {
    write_screen({"   ", kRecordBreak,
                  "   WARNING: If your system is not Windows NT/2000/XP the "
                  "log.res file is not correct",
                  kRecordBreak, "   LOOK INTO individual *.log files!"});
  }
  write_unexamined_note(lines);
  records::close_all_line_files();
  end_page_section(run_settings(), page.get(), lines, cpu_seconds);
  std::exit(0);
}

}  // namespace summary
