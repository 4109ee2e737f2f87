#include "summary/run_driver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "frame/floating_point_mode.h"
#include "records/line_file.h"
#include "summary/number_fields.h"
#include "summary/scan_log.h"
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
constexpr char kListingCommand[] = "ls -l *.log > list_log";

// The first examined entry; the last is the last line but two.
constexpr int32_t kFirstExamined = 6;

void write_banner(int32_t channel) {
  write_record(channel, {kRecordBreak, kBanner1, kRecordBreak, kBanner2,
                         kRecordBreak, kBanner3, kRecordBreak});
}

// Reads the listing into NAMEFILES. Lines past the table are counted, not
// stored. Returns the number of lines read.
int32_t read_listing() {
  records::open_line_file(records::kListingChannel, kListingName,
                          records::OpenMode::create_if_missing);
  LineField beyond_table;
  int32_t lines = 0;
  while (lines < std::numeric_limits<int32_t>::max()) {
    LineField& entry =
        lines < kListingEntries ? NAMEFILES[lines] : beyond_table;
    if (records::read_record(records::kListingChannel, entry.ref()) !=
        records::ReadStatus::ok) {
      break;
    }
    ++lines;
  }
  return lines;
}

// The free-form count record: a leading blank, the text, the count in 12
// columns, a blank, " lines".
void write_count(int32_t channel, TextPiece text, int32_t count) {
  char field[kCountColumns];
  write_record(channel, {" ", text, count_field(count, field), " ", " lines"});
}

// The file name of a listing entry: the text after its last blank.
void take_log_name(TextPiece entry) {
  const TextPiece text = records::trim_text(entry);
  J = records::find_text(text, " ", true) + 1;
  records::assign_text(FILELOG.ref(), records::trim_text(records::column_piece(
                                          entry, J, kLineWidth)));
}

void walk_entries(int32_t lines, int32_t& bad_logs, float& cpu_total) {
  const int32_t last = std::min(lines - 2, kListingEntries);
  for (int32_t k = kFirstExamined; k <= last; ++k) {
    const TextPiece entry = NAMEFILES[k - 1].piece();
    if (records::trimmed_length(entry) == 0) continue;
    take_log_name(entry);
    if (!records::file_exists(FILELOG.piece())) {
      write_record(
          kStandardOutput,
          {" => File ", records::trim_text(FILELOG.piece()), " not found!"});
      bad_logs += 1;
      continue;
    }
    scan_log(FILELOG.piece(), bad_logs, cpu_total);
  }
}

void write_total(TextPiece label, float value, TextPiece unit) {
  char field[kFixedPointColumns];
  const TextPiece number = fixed_point_field(value, field);
  write_record(kStandardOutput, {label, number, unit});
  write_record(kResultsChannel, {label, number, unit});
}

// More than a fifth of the examined entries failed, computed in 4-byte
// reals; a NaN (no entry examined) compares false.
bool too_many_failures(int32_t bad_logs, int32_t lines) {
  const float percentage =
      static_cast<float>(bad_logs) * 100.0f / static_cast<float>(lines - 7);
  return percentage > 20.0f;
}

}  // namespace

void run_driver() {
  frame::set_flush_to_zero_mode();
  write_banner(kStandardOutput);
  // The shell's outcome is not looked at: whatever it left is read.
  (void)!std::system(kListingCommand);

  const int32_t lines = read_listing();
  write_count(kStandardOutput, "File: List_log contains ", lines);
  records::close_line_file(records::kListingChannel);

  records::open_line_file(kResultsChannel, kResultsName,
                          records::OpenMode::create_if_missing);
  write_banner(kResultsChannel);
  write_count(kResultsChannel, " => The file: List_log contains ", lines);
  write_record(kResultsChannel, {" "});

  int32_t bad_logs = 0;
  float cpu_total = 0.0f;
  walk_entries(lines, bad_logs, cpu_total);

  write_total(" => Total CPU Time:", cpu_total, " seconds");
  cpu_total = cpu_total / 60.0f;
  write_total(" =>                ", cpu_total, " minutes");
  write_record(kStandardOutput, {"   FINAL RESULTS IN FILE: log.res"});
  if (too_many_failures(bad_logs, lines)) {
    write_record(kStandardOutput,
                 {"   ", kRecordBreak,
                  "   WARNING: If your system is not Windows NT/2000/XP the "
                  "log.res file is not correct",
                  kRecordBreak, "   LOOK INTO individual *.log files!"});
  }
  records::close_all_line_files();
  std::exit(0);
}

}  // namespace summary
