#include "summary/scan_log.h"

#include <cstring>

#include "records/free_real.h"
#include "records/line_file.h"
#include "summary/working_fields.h"

namespace summary {
namespace {

using records::column_piece;
using records::concat_text;
using records::find_text;
using records::kLogChannel;
using records::kResultsChannel;
using records::kStandardOutput;
using records::ReadStatus;
using records::TextPiece;
using records::trim_text;

constexpr TextPiece kControlFileKey = "Control file *.pcr:";
constexpr TextPiece kNormalEndKey = "Normal end";
constexpr TextPiece kStochasticKey = "=> PCR  File  :";
constexpr TextPiece kCpuTimeKey = "CPU Time:";
constexpr TextPiece kStochasticFactorKey = "=> Sol#: 1 RF2=";
constexpr TextPiece kChi2Key = "Chi2:";
constexpr TextPiece kRpKey = "Rp:";
constexpr TextPiece kRf2Key = "RF2 -factor :";

constexpr TextPiece kNormalEndPrefix = "Normal end for ";
constexpr int32_t kCpuTextColumns = 12;
// Columns of PCRFILE kept in front of "> CPU:".
constexpr int32_t kSummaryHeadColumns = 50;

enum class Outcome { summarised, no_cpu_time, bad_end, no_control_file };

TextPiece line() { return LINE.piece(); }

// Columns first..kLineWidth of LINE; empty when first is beyond it.
TextPiece line_from(int32_t first) {
  return column_piece(line(), first, kLineWidth);
}

bool read_on_until(TextPiece key) {
  return records::read_record_containing(kLogChannel, LINE.ref(), key) ==
         ReadStatus::ok;
}

void step_back_records(int32_t count) {
  for (J = 1; J <= count; ++J) records::step_back(kLogChannel);
}

// Room for a name taken from LINE and the longest suffix put after it.
constexpr size_t kNameBytes = kLineWidth + 32;

// The control-file name as the summary shows it: `name` without trailing
// blanks, `suffix` appended, then its leading blanks moved to the end.
TextPiece control_file_name(TextPiece name, TextPiece suffix,
                            char (&out)[kNameBytes]) {
  const TextPiece trimmed = trim_text(name);
  char joined[kNameBytes];
  std::memcpy(joined, trimmed.data(), trimmed.size());
  std::memcpy(joined + trimmed.size(), suffix.data(), suffix.size());
  return records::adjust_left(TextPiece(joined, trimmed.size() + suffix.size()),
                              out);
}

// The name after the control-file keyword, with ".pcr".
void take_control_file_name() {
  char name[kNameBytes];
  records::assign_text(
      PCRFILE.ref(), control_file_name(line_from(IPOS + kControlFileKey.size()),
                                       ".pcr", name));
}

// A stochastic run has no control-file line; it names its control file on
// a marker line among the last seven records. The channel is at the end of
// the log here. True when the marker was found.
bool check_monte() {
  step_back_records(8);
  if (!read_on_until(kStochasticKey)) return false;
  // The name follows the line's first colon, which may stand before the
  // marker, up to the first blank after the one that follows the colon.
  const int32_t colon = find_text(line(), ":", false);
  const int32_t k = find_text(line_from(colon + 2), " ", false);
  const TextPiece name = column_piece(line(), colon + 1, colon + k);
  char shown[kNameBytes];
  concat_text(PCRFILE.ref(),
              {kNormalEndPrefix,
               control_file_name(name, ".pcr (Monte/Sim.Anneal.)", shown)});
  step_back_records(8);
  MONTE = true;
  return true;
}

// The 12 columns after the CPU-time keyword; columns past the end of LINE
// read as blanks.
TextPiece cpu_text(char (&out)[kCpuTextColumns]) {
  const TextPiece shown =
      column_piece(line(), IPOS + 9, IPOS + 8 + kCpuTextColumns);
  std::memset(out, ' ', kCpuTextColumns);
  std::memcpy(out, shown.data(), shown.size());
  return {out, kCpuTextColumns};
}

// Reads the CPU seconds after the last CPU-time keyword of LINE, adds them
// to the total and puts "> CPU:" and the CPU text behind the summary head.
void take_cpu_time(float& cpu_total) {
  IPOS = find_text(line(), kCpuTimeKey, true);
  // Nothing carries over from the previous log: a null field adds nothing.
  float cpu_time = 0.0f;
  records::read_free_real(line_from(IPOS + kCpuTimeKey.size()), cpu_time);
  cpu_total = cpu_total + cpu_time;
  char text[kCpuTextColumns];
  concat_text(PCRFILE.ref(),
              {column_piece(PCRFILE.piece(), 1, kSummaryHeadColumns),
               "> CPU:", cpu_text(text)});
}

void append_factor(TextPiece label, TextPiece value) {
  concat_text(PCRFILE.ref(), {trim_text(PCRFILE.piece()), label, value});
}

// The stochastic agreement factor stands in fixed columns of its line.
void find_stochastic_factor() {
  step_back_records(30);
  if (!read_on_until(kStochasticFactorKey)) return;
  append_factor("> R-F2:", trim_text(column_piece(line(), 18, 25)));
}

// The first line after the window start that holds Chi2 with Rp, or else
// the R-F2 factor, gives the agreement factor.
void find_normal_factor() {
  step_back_records(36);
  for (;;) {
    int32_t length = 0;
    if (records::read_record(kLogChannel, LINE.ref(), &length) !=
        ReadStatus::ok) {
      return;
    }
    // Keywords end in a non-blank, so none lies in the blank padding.
    const TextPiece record = line().substr(0, static_cast<size_t>(length));
    IPOS = find_text(record, kChi2Key, true);
    const int32_t rp = find_text(record, kRpKey, false);
    const int32_t rf2 = find_text(record, kRf2Key, false);
    if (IPOS != 0 && rp != 0) {
      append_factor("> Chi2:", trim_text(line_from(IPOS + kChi2Key.size())));
      return;
    }
    if (rf2 != 0) {
      append_factor("> R-F2:", trim_text(line_from(rf2 + 14)));
      return;
    }
  }
}

Outcome scan_open_log(float& cpu_total) {
  MONTE = false;
  records::assign_text(PCRFILE.ref(), " ");
  if (read_on_until(kControlFileKey)) {
    IPOS = find_text(line(), kControlFileKey, false);
    take_control_file_name();
    if (!read_on_until(kNormalEndKey)) return Outcome::bad_end;
    concat_text(PCRFILE.ref(), {kNormalEndPrefix, PCRFILE.piece()});
  } else if (!check_monte()) {
    return Outcome::no_control_file;
  }
  if (!read_on_until(kCpuTimeKey)) return Outcome::no_cpu_time;
  take_cpu_time(cpu_total);
  if (MONTE) {
    find_stochastic_factor();
  } else {
    find_normal_factor();
  }
  return Outcome::summarised;
}

// A problem line: full width in the results file, trimmed on the screen.
void write_problem(TextPiece label, TextPiece subject) {
  records::write_record(kResultsChannel, {label, subject});
  records::write_record(kStandardOutput, {label, trim_text(subject)});
}

}  // namespace

void scan_log(TextPiece log_name, int32_t& bad_logs, float& cpu_total) {
  if (records::channel_is_open(kLogChannel)) {
    records::close_line_file(kLogChannel);
  }
  records::open_line_file(kLogChannel, log_name, records::OpenMode::must_exist);
  switch (scan_open_log(cpu_total)) {
    case Outcome::summarised:
      records::write_record(kResultsChannel, {" => ", PCRFILE.piece()});
      break;
    case Outcome::no_cpu_time:
      write_problem(" => No CPU calculation for: ", PCRFILE.piece());
      break;
    case Outcome::bad_end:
      write_problem(" => Bad end for file: ", PCRFILE.piece());
      bad_logs += 1;
      break;
    case Outcome::no_control_file:
      write_problem(" => PCR file not found in: ", log_name);
      bad_logs += 1;
      break;
  }
  records::close_line_file(kLogChannel);
}

}  // namespace summary
