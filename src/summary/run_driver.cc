#include "summary/run_driver.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "frame/floating_point_mode.h"
#include "records/line_buffer.h"
#include "records/line_file.h"
#include "records/note_line.h"
#include "records/path_name.h"
#include "summary/listing.h"
#include "summary/log_name.h"
#include "summary/log_outcome.h"
#include "summary/number_fields.h"
#include "summary/previous_rows.h"
#include "summary/read_ahead.h"
#include "summary/report_page.h"
#include "summary/row_writer.h"
#include "summary/run_files.h"
#include "summary/run_note.h"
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
constexpr char kResultsName[] = "log.res";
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
// Written on standard error, after "varnaby: " and the directory named,
// when another run holds the directory or log.res.
constexpr TextPiece kResultsWaitText =
    "log.res is in use by another run; waiting for it to end";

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

bool read_listing_line(ListingLineField& entry, int32_t* length = nullptr) {
  return records::read_record(records::kListingChannel, entry, length) ==
         records::ReadStatus::ok;
}

// The log names of the listing lines that the rule of position leaves out:
// the first five lines, and the last two, kept as the count goes on. Slot
// k - 1 holds line k up to line 5; lines 6 on take slots 5 and 6 in turn.
// Static, the names being up to kLogNameWidth bytes each.
constexpr int32_t kLeftOutLines = kFirstExamined - 1 + kLinesAfterExamined;
struct LeftOutName {
  char bytes[kLogNameWidth];
  size_t size = 0;
};
LeftOutName g_left_out[kLeftOutLines];

int32_t left_out_slot(int32_t line) {
  return line < kFirstExamined
             ? line - 1
             : kFirstExamined - 1 + (line - kFirstExamined) % 2;
}

// Keeps the name of listing line `line` (the first `length` bytes of
// `entry`; the rest is padding), as the walk takes it.
void keep_left_out_name(int32_t line, const ListingLineField& entry,
                        int32_t length) {
  const TextPiece text =
      records::trim_text(entry.piece().substr(0, static_cast<size_t>(length)));
  LeftOutName& kept = g_left_out[left_out_slot(line)];
  int32_t column = 0;
  const TextPiece name = text.empty() ? TextPiece() : log_name_in(text, column);
  kept.size = std::min<size_t>(name.size(), kLogNameWidth);
  std::memcpy(kept.bytes, name.data(), kept.size);
}

// Counts the lines of the listing. The table keeps the first of them; the
// walk reads the rest again when it gets there, so the count is known
// before the first entry is examined and the table never grows. Without
// --all the names of the lines that will be left out are kept.
int32_t read_listing() {
  open_listing();
  const bool keep_names = !run_settings().all_entries;
  ListingLineField beyond_table;
  int32_t lines = 0;
  while (lines < std::numeric_limits<int32_t>::max()) {
    ListingLineField& entry =
        lines < kListingEntries ? NAMEFILES[lines] : beyond_table;
    int32_t length = 0;
    if (!read_listing_line(entry, &length)) break;
    ++lines;
    if (keep_names) keep_left_out_name(lines, entry, length);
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
  // Asked once a row: each asking counts the row as compared.
  const RowChange change =
      settings.previous != nullptr
          ? settings.previous->change_of(settings.directory, outcome)
          : RowChange{};
  if (page != nullptr) {
    page->take(outcome, settings.previous != nullptr ? &change : nullptr);
  }
  if (settings.rows == RowFormat::none) return;
  if (settings.previous == nullptr) {
    write_row(settings.rows, settings.directory, outcome);
    return;
  }
  write_row(settings.rows, settings.directory, outcome, &change);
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
  const RunSettings& compare = run_settings();
  if (compare.previous != nullptr) {
    note_rows_of_other_directories(*compare.previous, compare.compare,
                                   compare.directory);
  }
  int32_t table_first = 1;
  for (int32_t k = first; k <= last; ++k) {
    const TextPiece entry = listing_entry(k, table_first);
    read_ahead_listing(k, table_first, first_examined(), last_examined(lines));
    take_entry(k, entry, lines, bad_logs, cpu_total, page);
  }
  records::close_line_file(records::kListingChannel);
  const RunSettings& settings = run_settings();
  if (rows && settings.previous != nullptr) {
    settings.previous->visit_gone_rows(settings.directory, write_gone_row);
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

// The names of the non-blank listing lines left out, each followed by a
// blank but the last, in listing order: at most seven.
TextPiece left_out_names(int32_t lines) {
  static char names[kLeftOutLines * (kLogNameWidth + 1)];
  size_t size = 0;
  for (int32_t line = 1; line <= lines; ++line) {
    if (line >= kFirstExamined && line <= last_examined(lines)) continue;
    const LeftOutName& kept = g_left_out[left_out_slot(line)];
    if (kept.size == 0) continue;
    if (size > 0) names[size++] = ' ';
    std::memcpy(names + size, kept.bytes, kept.size);
    size += kept.size;
  }
  return {names, size};
}

// After a run that completes, the listed logs that the rule of position left
// unexamined are counted and named on standard error, so that none is
// skipped in silence; standard output and log.res stay as they are. Nothing
// with --all or an empty listing, but the rows --compare found unexamined.
void write_unexamined_note(int32_t lines) {
  const RunSettings& settings = run_settings();
  const std::string rows =
      settings.previous != nullptr
          ? unexamined_rows_note(*settings.previous, settings.all_entries)
          : std::string();
  if (settings.all_entries || lines == 0) {
    if (!rows.empty()) write_run_note({TextPiece(rows).substr(2)});
    return;
  }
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
  const TextPiece names = left_out_names(lines);
  write_run_note(
      {decimal_text(unexamined, count), " of ", decimal_text(lines, total),
       " listed logs were not examined (", which,
       names.empty() ? ")" : "): ", names, "; --all examines every one", rows});
}

// The waiting note, naming the directory when the run was given one.
TextPiece compose_waiting_note() {
  static char note[records::kMaxPathBytes + 128];
  size_t size = 0;
  const auto append = [&](TextPiece part) {
    const size_t taken = std::min(part.size(), sizeof note - size);
    std::memcpy(note + size, part.data(), taken);
    size += taken;
  };
  append("varnaby: ");
  if (const TextPiece directory = note_directory(); !directory.empty()) {
    append(directory);
    append(": ");
  }
  append(kResultsWaitText);
  return {note, size};
}

}  // namespace

void run_driver() {
  frame::set_flush_to_zero_mode();
  const std::unique_ptr<PageSection> page = start_page_section(run_settings());
  if (screen_lines_shown()) write_banner(kStandardOutput);
  const bool to_stdout = run_settings().to_stdout;
  // Held before the listing is made, to the end of the run: the listing and
  // the summary are always one run's. A run that writes nothing there
  // takes no lock and makes no other run wait.
  if (!to_stdout) hold_directory(compose_waiting_note());
  g_listing_fd =
      make_listing(kListingCommand, kListingName,
                   to_stdout ? ListingPlace::memory : ListingPlace::aside);

  const int32_t lines = read_listing();
  if (screen_lines_shown()) {
    write_count(kStandardOutput, "File: List_log contains ", lines);
  }
  records::close_line_file(records::kListingChannel);

  open_results_file(kResultsName);
  // Held to the end of the run: two runs never write log.res at once.
  if (!to_stdout) {
    records::lock_line_file(kResultsChannel, compose_waiting_note());
  }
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
  // Shown with --stdout too, after what log.res would hold.
  if (too_many_failures(bad_logs, lines) &&
      run_settings().rows == RowFormat::none) {
    write_record(kStandardOutput,
                 {"   ", kRecordBreak,
                  "   WARNING: If your system is not Windows NT/2000/XP the "
                  "log.res file is not correct",
                  kRecordBreak, "   LOOK INTO individual *.log files!"});
  }
  write_unexamined_note(lines);
  // The run's last record is written: only now do both files change.
  // The section is written first: a page that cannot be written ends the
  // run before its files change. The page itself follows them into place.
  write_page_section(run_settings(), page.get(), lines, cpu_seconds);
  put_run_files_in_place(kListingName, kResultsName);
  if (page != nullptr && run_settings().page.put_in_place_by_run) {
    put_page_in_place(run_settings().page);
  }
  records::close_all_line_files();
  std::exit(0);
}

}  // namespace summary
