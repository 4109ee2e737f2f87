#include "summary/run_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "frame/floating_point_mode.h"
#include "records/line_buffer.h"
#include "records/line_file.h"
#include "records/line_reading.h"
#include "records/note_line.h"
#include "records/path_name.h"
#include "records/read_ahead.h"
#include "summary/cold_disk_watch.h"
#include "summary/listing.h"
#include "summary/listing_table.h"
#include "summary/log_name.h"
#include "summary/log_outcome.h"
#include "summary/number_fields.h"
#include "summary/previous_rows.h"
#include "summary/read_ahead_window.h"
#include "summary/report_page.h"
#include "summary/row_writer.h"
#include "summary/run_files.h"
#include "summary/run_note.h"
#include "summary/run_settings.h"
#include "summary/scan_log.h"
#include "summary/scan_workers.h"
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

// The listing lines that the rule of position leaves out: the first five
// and the last two.
constexpr int32_t kLeftOutLines = kFirstExamined - 1 + kLinesAfterExamined;

// The log name of a listing line left out, kept for the note that names
// it.
struct LeftOutName {
  char bytes[kLogNameWidth];
  size_t size = 0;
};

// The run's state, passed to what needs it: the settings it was given,
// the listing as far as the walk has read it, the totals and the walk's own
// scan. Thread: walk; the workers see only the slots they are handed.
struct RunState {
  explicit RunState(const RunSettings& run_settings) : settings(run_settings) {}

  const RunSettings& settings;
  // The descriptor of the run's own listing, open for the whole run.
  int listing_fd = -1;
  int32_t lines = 0;  // the listing's count of lines
  // 500 lines of the listing (NAMEFILES), from line 1 until the walk
  // passes line 500; each refill then moves it on by 500 (listing_entry).
  ListingTable table;
  // The totals: the entries that failed (NBAD) and the CPU seconds, summed
  // in listing order in 4-byte reals.
  int32_t bad_logs = 0;
  float cpu_total = 0.0f;
  // The scan of a log that the walk examines itself, and of a line only
  // shown as a row.
  LogScan walk_scan;
  ReadAheadWindow read_ahead;
  // The scanning threads, when the settings ask for more than one.
  std::unique_ptr<ScanWorkers> workers;
  // Set when the walk opened a log itself while the workers ran, which
  // they never outlive (examine_entry); else they only pause on a cold
  // disk, while the walk opens the logs itself.
  bool workers_stopped_for_good = false;
  // The listing line through which logs were queued for the workers.
  int32_t queued_through = 0;
  // The names of the lines left out, kept as the count goes on: slot k - 1
  // holds line k up to line 5; lines 6 on take slots 5 and 6 in turn
  // (left_out_slot). Kept only without --all.
  std::unique_ptr<LeftOutName[]> left_out;
  // The run's section of the --html page; nullptr without one.
  PageSection* page = nullptr;
};

int32_t first_examined(const RunSettings& settings) {
  return settings.all_entries ? 1 : kFirstExamined;
}

int32_t last_examined(const RunSettings& settings, int32_t lines) {
  return settings.all_entries ? lines : lines - kLinesAfterExamined;
}

// Zero or less for a listing too short to hold any.
int32_t examined_count(const RunSettings& settings, int32_t lines) {
  return last_examined(settings, lines) - first_examined(settings) + 1;
}

// The warning is written when more than this percentage of the examined
// entries failed.
constexpr float kFailurePercentLimit = 20.0f;
constexpr float kSecondsPerMinute = 60.0f;

void write_banner(int32_t channel) {
  write_record(channel, {kRecordBreak, kBanner1, kRecordBreak, kBanner2,
                         kRecordBreak, kBanner3, kRecordBreak});
}

// From the listing's start, through the run's own descriptor: another run
// may have put its listing under the name meanwhile.
void open_listing(const RunState& run) {
  records::open_line_file_on(records::kListingChannel, run.listing_fd,
                             kListingName);
}

int32_t left_out_slot(int32_t line) {
  return line < kFirstExamined
             ? line - 1
             : kFirstExamined - 1 + (line - kFirstExamined) % 2;
}

// Keeps the name of listing line `line`, `text` without its trailing
// blanks, as the walk takes it.
void keep_left_out_name(RunState& run, int32_t line, TextPiece text) {
  LeftOutName& kept = run.left_out[static_cast<size_t>(left_out_slot(line))];
  int32_t column = 0;
  const TextPiece name = text.empty() ? TextPiece() : log_name_in(text, column);
  kept.size = std::min<size_t>(name.size(), kLogNameWidth);
  // A blank line has no name, whose data() may be null: no memcpy.
  std::copy_n(name.data(), kept.size, kept.bytes);
}

// Counts the lines of the listing. The table keeps the first of them; the
// walk reads the rest again when it gets there, so the count is known
// before the first entry is examined and the table never grows. Without
// --all the names of the lines that will be left out are kept.
int32_t read_listing(RunState& run) {
  open_listing(run);
  if (!run.settings.all_entries) {
    run.left_out = std::make_unique<LeftOutName[]>(kLeftOutLines);
  }
  ListingLineField beyond_table;
  int32_t lines = 0;
  while (lines < std::numeric_limits<int32_t>::max()) {
    const int32_t line = lines + 1;
    TextPiece text;
    if (line <= run.table.last()) {
      if (!run.table.read_line(line)) break;
      text = run.table.text(line);
    } else {
      int32_t length = 0;
      if (!read_listing_line(beyond_table, length)) break;
      text = beyond_table.piece().substr(0, static_cast<size_t>(length));
    }
    lines = line;
    if (run.left_out != nullptr) keep_left_out_name(run, line, text);
  }
  return lines;
}

// Fills the table with the listing lines from `first` on. The first refill
// reads the listing again from its start and reads past the lines before
// `first`; later ones read on. A line that the listing no longer holds leaves
// its entry blank, which the walk skips.
void refill_table(RunState& run, int32_t first) {
  ListingTable& table = run.table;
  if (!records::channel_is_open(records::kListingChannel)) {
    open_listing(run);
    for (int32_t line = 1; line < first; ++line) {
      if (!table.read_line(table.first())) break;
    }
  }
  for (int32_t line = table.first(); line <= table.last(); ++line) {
    table.read_line(line);
  }
}

// The free-form count record: a leading blank, the text, the count in 12
// columns, a blank, " lines".
void write_count(int32_t channel, TextPiece text, int32_t count) {
  char field[kCountColumns];
  write_record(channel, {" ", text, count_field(count, field), " ", " lines"});
}

// The file name of a listing entry given without its trailing blanks: the
// text after its last blank.
TextPiece take_log_name(TextPiece text) {
  int32_t column;
  return log_name_in(text, column);
}

// Entry k of the listing, without its trailing blanks. An entry past the
// lines the table holds moves the table along to the next lines.
TextPiece listing_entry(RunState& run, int32_t k) {
  if (k > run.table.last()) {
    run.table.move_on();
    refill_table(run, run.table.first());
  }
  return run.table.text(k);
}

// How the walk checks a log that it opens itself.
enum class LogCheck {
  own,        // it asks the name's status (file_exists)
  found,      // a worker found the regular file and was refused its open
  as_listed,  // a worker was refused the regular file the listing shows,
              // and took no status: the status is that of what is opened
};

// The examined log of `scan`, which the walk scans itself, as it always
// has: the check that it exists (unless a worker found it, `found`), the
// open on the log channel, the scan, its lines, the close.
void examine_entry(RunState& run, LogScan& scan, LogCheck check = LogCheck::own,
                   const struct stat* found = nullptr) {
  const TextPiece name = scan.outcome.log;
  if (check == LogCheck::found) {
    records::take_found_status(name, *found);
  } else if (check == LogCheck::own && !records::file_exists(name)) {
    write_screen(run.settings, {" => File ", name, " not found!"});
    scan.outcome.kind = OutcomeKind::not_found;
    run.bad_logs += 1;
    return;
  }
  // The status the check just took, read ahead or asked for: no call more.
  if (check != LogCheck::as_listed) {
    take_file_status(scan.outcome, records::found_file_status());
  }
  // Whatever the workers hold is given back before the walk opens a log
  // itself: their descriptors may be the ones it needs, and what they
  // found may have changed meanwhile (the log may be a FIFO that waits).
  if (run.workers != nullptr && run.workers->running()) {
    run.workers->stop();
    run.workers_stopped_for_good = true;
  }
  if (records::channel_is_open(records::kLogChannel)) {
    records::close_line_file(records::kLogChannel);
  }
  records::open_line_file(records::kLogChannel, name,
                          records::OpenMode::must_exist);
  if (struct stat status;
      check == LogCheck::as_listed &&
      ::fstat(records::channel_file(records::kLogChannel).fd, &status) == 0) {
    take_file_status(scan.outcome, status);
  }
  scan_log(records::channel_file(records::kLogChannel), scan);
  write_scanned_log(scan, run.settings, run.bad_logs, run.cpu_total);
  records::close_line_file(records::kLogChannel);
}

// Hands the workers the examined logs after line `k` that the table holds,
// as far as their slots reach.
void queue_for_workers(RunState& run, int32_t k) {
  ScanWorkers& workers = *run.workers;
  const int32_t last =
      std::min(last_examined(run.settings, run.lines), run.table.last());
  int32_t line =
      std::max({run.queued_through, k - 1, first_examined(run.settings) - 1}) +
      1;
  for (; line <= last && workers.has_room(); ++line) {
    const TextPiece text = run.table.text(line);
    if (!text.empty()) {
      workers.queue(line, take_log_name(text), listed_as_regular_file(text));
    }
  }
  workers.publish();
  run.queued_through = std::max(run.queued_through, line - 1);
}

// The examined listing line k with the log `name`: the scan a worker made
// of it, or the walk's own. Returns the scan that holds its outcome.
const LogScan& examine_line(RunState& run, int32_t k, TextPiece name) {
  ScanWorkers* const workers = run.workers.get();
  if (workers != nullptr && workers->oldest_entry() == k) {
    ScanWorkers::Slot& slot = workers->wait_for_oldest();
    if (!slot.left_to_walk) {
      write_scanned_log(slot.scan, run.settings, run.bad_logs, run.cpu_total);
      // The walk owns the slot until the next line is taken: the row
      // written after this reads it.
      workers->give_back_oldest();
      return slot.scan;
    }
    // The check of a refused log is the worker's, or the listing's; the
    // walk opens it next, as it would after its own check.
    struct stat found;
    LogCheck check = LogCheck::own;
    if (slot.refused) {
      check = slot.status_taken ? LogCheck::found : LogCheck::as_listed;
      found = slot.status;
    }
    workers->give_back_oldest();
    start_log_scan(run.walk_scan, k, name, /*examined=*/true);
    examine_entry(run, run.walk_scan, check, &found);
    return run.walk_scan;
  }
  start_log_scan(run.walk_scan, k, name, /*examined=*/true);
  examine_entry(run, run.walk_scan);
  return run.walk_scan;
}

// Listing line k, `text` without its trailing blanks: examined when it lies
// in the examined range, shown as a row when rows are asked for. A blank
// line is neither.
void take_entry(RunState& run, int32_t k, TextPiece text) {
  if (text.empty()) return;
  const TextPiece name = take_log_name(text);
  const RunSettings& settings = run.settings;
  const bool examined =
      k >= first_examined(settings) && k <= last_examined(settings, run.lines);
  const LogScan* scan = &run.walk_scan;
  if (examined) {
    scan = &examine_line(run, k, name);
  } else {
    start_log_scan(run.walk_scan, k, name, /*examined=*/false);
  }
  // Asked once a row: each asking counts the row as compared.
  const RowChange change =
      settings.previous != nullptr
          ? settings.previous->change_of(settings.directory, scan->outcome)
          : RowChange{};
  if (run.page != nullptr) {
    run.page->take(scan->outcome,
                   settings.previous != nullptr ? &change : nullptr);
  }
  if (settings.rows == RowFormat::none) return;
  if (settings.previous == nullptr) {
    write_row(settings.rows, settings.directory, scan->outcome);
    return;
  }
  write_row(settings.rows, settings.directory, scan->outcome, &change);
}

// The workers beside the walk, which is one of the --jobs scanning threads:
// it scans the logs still unclaimed rather than wait for them.
std::unique_ptr<ScanWorkers> start_workers(const RunSettings& settings) {
  return ScanWorkers::start(settings.jobs - 1);
}

// Pauses the workers while the disk is cold (cold_disk_watch.h), and starts
// them again after the pause: the names held by the read-ahead are given
// up, as the workers open their logs themselves.
void leave_a_cold_disk_to_the_read_ahead(RunState& run, ColdDiskWatch& watch,
                                         int32_t k) {
  if (run.workers == nullptr || run.workers_stopped_for_good) return;
  if (run.workers->running()) {
    if (watch.disk_is_cold(k, records::reads_waited_for())) {
      run.workers->stop();
      watch.pause_at(k);
    }
    return;
  }
  if (!watch.pause_is_over(k)) return;
  records::forget_read_ahead();
  // The old ones first: two sets of slots and buffers at once would raise
  // the peak by some 700 KB.
  run.workers.reset();
  run.workers = start_workers(run.settings);
  watch.resume_at(k, records::reads_waited_for());
}

void walk_entries(RunState& run) {
  const RunSettings& settings = run.settings;
  // Rows and the page show the lines left out too, so the walk then covers
  // them all.
  const bool rows = settings.rows != RowFormat::none;
  const bool every_line = rows || run.page != nullptr;
  const int32_t first = every_line ? 1 : first_examined(settings);
  const int32_t last =
      every_line ? run.lines : last_examined(settings, run.lines);
  if (settings.previous != nullptr) {
    note_rows_of_other_directories(*settings.previous, settings.compare,
                                   settings.directory);
  }
  if (settings.jobs > 1 && examined_count(settings, run.lines) > 0) {
    run.workers = start_workers(settings);
  }
  ColdDiskWatch watch(first, records::reads_waited_for());
  for (int32_t k = first; k <= last; ++k) {
    const TextPiece entry = listing_entry(run, k);
    leave_a_cold_disk_to_the_read_ahead(run, watch, k);
    if (run.workers != nullptr && run.workers->worth_queuing()) {
      queue_for_workers(run, k);
    }
    // Not beside the workers: a read that waits for the disk now and then
    // (a page the cache let go) would have the walk wait for the
    // read-ahead's batches instead of the workers.
    if (run.workers == nullptr || !run.workers->running()) {
      run.read_ahead.hand_on(run.table, k, first_examined(settings),
                             last_examined(settings, run.lines));
    }
    take_entry(run, k, entry);
  }
  if (run.workers != nullptr) run.workers->stop();
  records::close_line_file(records::kListingChannel);
  if (rows && settings.previous != nullptr) {
    settings.previous->visit_gone_rows(
        settings.directory, [format = settings.rows](const PreviousRow& row) {
          write_record(kStandardOutput, {compose_gone_row(format, row)});
        });
  }
}

void write_total(const RunSettings& settings, TextPiece label, float value,
                 TextPiece unit) {
  char field[kFixedPointColumns];
  const TextPiece number = fixed_point_field(value, field);
  write_screen(settings, {label, number, unit});
  write_record(kResultsChannel, {label, number, unit});
}

// More than a fifth of the examined entries failed, computed in 4-byte
// reals; a NaN (no entry examined) compares false.
bool too_many_failures(const RunState& run) {
  const float percentage =
      static_cast<float>(run.bad_logs) * 100.0f /
      static_cast<float>(examined_count(run.settings, run.lines));
  return percentage > kFailurePercentLimit;
}

// The names of the non-blank listing lines left out, each followed by a
// blank but the last, in listing order: at most seven. Composed in `names`.
TextPiece left_out_names(const RunState& run, std::string& names) {
  for (int32_t line = 1; line <= run.lines; ++line) {
    if (line >= kFirstExamined &&
        line <= last_examined(run.settings, run.lines)) {
      continue;
    }
    const LeftOutName& kept =
        run.left_out[static_cast<size_t>(left_out_slot(line))];
    if (kept.size == 0) continue;
    if (!names.empty()) names += ' ';
    names.append(kept.bytes, kept.size);
  }
  return names;
}

// After a run that completes, the listed logs that the rule of position left
// unexamined are counted and named on standard error, so that none is
// skipped in silence; standard output and log.res stay as they are. Nothing
// with --all or an empty listing, but the rows --compare found unexamined.
void write_unexamined_note(const RunState& run) {
  const RunSettings& settings = run.settings;
  const int32_t lines = run.lines;
  const std::string rows =
      settings.previous != nullptr
          ? unexamined_rows_note(*settings.previous, settings.all_entries)
          : std::string();
  if (settings.all_entries || lines == 0) {
    if (!rows.empty()) write_run_note(settings, {TextPiece(rows).substr(2)});
    return;
  }
  const int32_t unexamined =
      lines - std::max(examined_count(settings, lines), 0);
  char count[kDecimalTextBytes];
  char total[kDecimalTextBytes];
  // Every line is left out of a listing too short to have a sixth line
  // before its last two.
  const TextPiece which =
      unexamined < lines
          ? "the first five and the last two lines of the listing"
          : "every line of a listing of seven lines or "
            "fewer";
  std::string kept;
  const TextPiece names = left_out_names(run, kept);
  write_run_note(
      settings,
      {decimal_text(unexamined, count), " of ", decimal_text(lines, total),
       " listed logs were not examined (", which,
       names.empty() ? ")" : "): ", names, "; --all examines every one", rows});
}

// The waiting note, naming the directory when the run was given one.
std::string compose_waiting_note(const RunSettings& settings) {
  std::string note = "varnaby: ";
  if (const TextPiece directory = note_directory(settings);
      !directory.empty()) {
    note.append(directory);
    note.append(": ");
  }
  note.append(kResultsWaitText);
  return note;
}

}  // namespace

void run_driver(const RunSettings& settings) {
  frame::set_flush_to_zero_mode();
  RunState run(settings);
  const std::unique_ptr<PageSection> page = start_page_section(settings);
  run.page = page.get();
  if (screen_lines_shown(settings)) write_banner(kStandardOutput);
  const bool to_stdout = settings.to_stdout;
  const std::string waiting_note = compose_waiting_note(settings);
  // Held before the listing is made, to the end of the run: the listing and
  // the summary are always one run's. A run that writes nothing there
  // takes no lock and makes no other run wait.
  if (!to_stdout) hold_directory(waiting_note);
  run.listing_fd =
      make_listing(kListingCommand, kListingName,
                   to_stdout ? ListingPlace::memory : ListingPlace::aside);

  run.lines = read_listing(run);
  if (screen_lines_shown(settings)) {
    write_count(kStandardOutput, "File: List_log contains ", run.lines);
  }
  records::close_line_file(records::kListingChannel);

  open_results_file(settings, kResultsName);
  // Held to the end of the run: two runs never write log.res at once.
  if (!to_stdout) records::lock_line_file(kResultsChannel, waiting_note);
  write_banner(kResultsChannel);
  write_count(kResultsChannel, " => The file: List_log contains ", run.lines);
  write_record(kResultsChannel, {" "});

  walk_entries(run);

  write_total(settings, " => Total CPU Time:", run.cpu_total, " seconds");
  const float cpu_minutes = run.cpu_total / kSecondsPerMinute;
  write_total(settings, " =>                ", cpu_minutes, " minutes");
  write_screen(settings, {"   FINAL RESULTS IN FILE: log.res"});
  // Shown with --stdout too, after what log.res would hold.
  if (too_many_failures(run) && settings.rows == RowFormat::none) {
    write_record(kStandardOutput,
                 {"   ", kRecordBreak,
                  "   WARNING: If your system is not Windows NT/2000/XP the "
                  "log.res file is not correct",
                  kRecordBreak, "   LOOK INTO individual *.log files!"});
  }
  write_unexamined_note(run);
  // The run's last record is written: only now do both files change.
  // The section is written first: a page that cannot be written ends the
  // run before its files change. The page itself follows them into place.
  write_page_section(settings, page.get(), run.lines, run.cpu_total);
  put_run_files_in_place(kListingName, kResultsName);
  if (page != nullptr && settings.page.put_in_place_by_run) {
    put_page_in_place(settings.page);
  }
  records::close_all_line_files();
  std::exit(0);
}

}  // namespace summary
