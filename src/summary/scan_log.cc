#include "summary/scan_log.h"

#include <algorithm>
#include <cstring>

#include "frame/error_table.h"
#include "frame/report.h"
#include "records/free_real.h"
#include "records/line_file.h"
#include "records/note_line.h"
#include "summary/log_outcome.h"
#include "summary/number_fields.h"
#include "summary/run_settings.h"
#include "summary/screen.h"
#include "summary/working_fields.h"

namespace summary {
namespace {

using records::column_piece;
using records::concat_text;
using records::find_text;
using records::kLogChannel;
using records::kResultsChannel;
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
constexpr TextPiece kControlFileSuffix = ".pcr";
constexpr TextPiece kStochasticSuffix = ".pcr (Monte/Sim.Anneal.)";
constexpr int32_t kCpuTextColumns = 12;
// Columns of PCRFILE kept in front of "> CPU:".
constexpr int32_t kSummaryHeadColumns = 50;

// The stochastic program writes its factor line as two blanks, the key and
// the factor in eight columns: columns 18 to 25, taken in place wherever the
// search found the key.
constexpr int32_t kStochasticFactorKeyColumn = 3;
constexpr int32_t kStochasticFactorColumns = 8;
constexpr int32_t kStochasticFactorFirst =
    kStochasticFactorKeyColumn +
    static_cast<int32_t>(kStochasticFactorKey.size());
constexpr int32_t kStochasticFactorLast =
    kStochasticFactorFirst + kStochasticFactorColumns - 1;
static_assert(kStochasticFactorFirst == 18 && kStochasticFactorLast == 25);

// The blank written after the R-F2 key is skipped as a column, blank or not:
// a value written against the key loses its first character.
constexpr int32_t kRf2KeyGap = 1;

// Records stepped back before each window of the log is read again: the
// stochastic marker stands among the last seven records (the first step
// back from the end only clears the end of file), its factor within the 29
// records before the CPU-time line, the normal factor within the 35.
constexpr int32_t kMarkerWindow = 8;
constexpr int32_t kStochasticFactorWindow = 30;
constexpr int32_t kNormalFactorWindow = 36;

TextPiece line() { return LINE.piece(); }

// Columns first..kLineWidth of LINE; empty when first is beyond it.
TextPiece line_from(int32_t first) {
  return column_piece(line(), first, kLineWidth);
}

// The first column after `key`, found at column `key_column`.
int32_t column_after(int32_t key_column, TextPiece key) {
  return key_column + static_cast<int32_t>(key.size());
}

bool read_on_until(TextPiece key) {
  return records::read_record_containing(kLogChannel, LINE, key) ==
         ReadStatus::ok;
}

void step_back_records(int32_t count) {
  for (J = 1; J <= count; ++J) records::step_back(kLogChannel);
}

// Room for a name taken from LINE and the longer suffix put after it.
constexpr size_t kNameBytes = kLineWidth + kStochasticSuffix.size();
static_assert(kStochasticSuffix.size() >= kControlFileSuffix.size());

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
void take_control_file_name(LogOutcome& outcome) {
  char name[kNameBytes];
  records::assign_text(
      PCRFILE.ref(),
      control_file_name(line_from(column_after(IPOS, kControlFileKey)),
                        kControlFileSuffix, name));
  records::assign_text(outcome.control_file.ref(), PCRFILE.piece());
}

// A stochastic run has no control-file line; it names its control file on
// a marker line among the last seven records. The channel is at the end of
// the log here. True when the marker was found.
bool check_monte(LogOutcome& outcome) {
  step_back_records(kMarkerWindow);
  if (!read_on_until(kStochasticKey)) return false;
  // The name follows the line's first colon, which may stand before the
  // marker, up to the first blank after the one that follows the colon.
  // The search starts past that blank, at column colon + 2, so the blank
  // it finds stands in column colon + 1 + k and the name ends before it.
  const int32_t colon = find_text(line(), ":", false);
  const int32_t k = find_text(line_from(colon + 2), " ", false);
  const TextPiece name = column_piece(line(), colon + 1, colon + k);
  char shown[kNameBytes];
  concat_text(
      PCRFILE.ref(),
      {kNormalEndPrefix, control_file_name(name, kStochasticSuffix, shown)});
  // The rows have a column of their own for the kind of run: the name
  // there ends in ".pcr" as a normal run's does.
  char plain[kNameBytes];
  records::assign_text(outcome.control_file.ref(),
                       control_file_name(name, kControlFileSuffix, plain));
  step_back_records(kMarkerWindow);
  MONTE = true;
  return true;
}

// The 12 columns after the CPU-time keyword; columns past the end of LINE
// read as blanks.
TextPiece cpu_text(char (&out)[kCpuTextColumns]) {
  const int32_t first = column_after(IPOS, kCpuTimeKey);
  const TextPiece shown =
      column_piece(line(), first, first + kCpuTextColumns - 1);
  std::memset(out, ' ', kCpuTextColumns);
  std::memcpy(out, shown.data(), shown.size());
  return {out, kCpuTextColumns};
}

// Everything of the error table's message before its unit and file.
TextPiece message_without_unit(frame::ErrorNumber number) {
  const frame::ErrorMessage* message = frame::find_error_message(number);
  if (message == nullptr) return "no message";
  const TextPiece text = message->text;
  return text.substr(0, text.find(", unit "));
}

// One line on standard error for a CPU field that holds no number, naming
// the log as the listing gives it. Only a courtesy: a line that cannot be
// written changes nothing about the run.
void warn_bad_cpu_time(TextPiece log_name, frame::ErrorNumber number) {
  char digits[kDecimalTextBytes];
  records::write_note_line({"varnaby: warning: ", trim_text(log_name),
                            ": CPU time is not a number (",
                            decimal_text(static_cast<int32_t>(number), digits),
                            ": ", message_without_unit(number),
                            "); counted as no CPU time"});
}

// Reads the CPU seconds after the last CPU-time keyword of LINE, adds them
// to the total and puts "> CPU:" and the CPU text behind the summary head.
// A field that holds no number ends the run with the reader's report, or
// with --keep-going is warned about and leaves everything as it is: false.
bool take_cpu_time(TextPiece log_name, float& cpu_total, LogOutcome& outcome) {
  IPOS = find_text(line(), kCpuTimeKey, true);
  const records::FreeRealResult read =
      records::parse_free_real(line_from(column_after(IPOS, kCpuTimeKey)));
  // Nothing carries over from the previous log: a null field adds nothing.
  float cpu_time = 0.0f;
  switch (read.status) {
    case records::FreeRealStatus::value:
      cpu_time = read.value;
      outcome.has_cpu_seconds = true;
      outcome.cpu_seconds = cpu_time;
      break;
    case records::FreeRealStatus::null:
      break;
    case records::FreeRealStatus::failed:
      if (!run_settings().keep_going) {
        frame::report_failure(read.error, records::kInternalReadUnit,
                              records::kInternalReadFile, 0);
      }
      warn_bad_cpu_time(log_name, read.error);
      return false;
  }
  cpu_total = cpu_total + cpu_time;
  char text[kCpuTextColumns];
  concat_text(PCRFILE.ref(),
              {column_piece(PCRFILE.piece(), 1, kSummaryHeadColumns),
               "> CPU:", cpu_text(text)});
  return true;
}

void append_factor(TextPiece label, TextPiece value, FactorKind kind,
                   LogOutcome& outcome) {
  const auto head = static_cast<int32_t>(trim_text(PCRFILE.piece()).size());
  concat_text(PCRFILE.ref(), {trim_text(PCRFILE.piece()), label, value});
  outcome.factor = kind;
  outcome.factor_column = head + static_cast<int32_t>(label.size()) + 1;
}

// The stochastic agreement factor stands in fixed columns of its line.
void find_stochastic_factor(LogOutcome& outcome) {
  step_back_records(kStochasticFactorWindow);
  if (!read_on_until(kStochasticFactorKey)) return;
  append_factor("> R-F2:",
                trim_text(column_piece(line(), kStochasticFactorFirst,
                                       kStochasticFactorLast)),
                FactorKind::rf2, outcome);
}

// The first line after the window start that holds Chi2 with Rp, or else
// the R-F2 factor, gives the agreement factor.
void find_normal_factor(LogOutcome& outcome) {
  step_back_records(kNormalFactorWindow);
  for (;;) {
    int32_t length = 0;
    if (records::read_record(kLogChannel, LINE, &length) != ReadStatus::ok) {
      return;
    }
    // Keywords end in a non-blank, so none lies in the blank padding.
    const TextPiece record = line().substr(0, static_cast<size_t>(length));
    IPOS = find_text(record, kChi2Key, true);
    const int32_t rp = find_text(record, kRpKey, false);
    const int32_t rf2 = find_text(record, kRf2Key, false);
    if (IPOS != 0 && rp != 0) {
      append_factor(
          "> Chi2:", trim_text(line_from(column_after(IPOS, kChi2Key))),
          FactorKind::chi2, outcome);
      return;
    }
    if (rf2 != 0) {
      append_factor(
          "> R-F2:",
          trim_text(line_from(column_after(rf2, kRf2Key) + kRf2KeyGap)),
          FactorKind::rf2, outcome);
      return;
    }
  }
}

OutcomeKind scan_open_log(TextPiece log_name, float& cpu_total,
                          LogOutcome& outcome) {
  MONTE = false;
  records::assign_text(PCRFILE.ref(), " ");
  if (read_on_until(kControlFileKey)) {
    IPOS = find_text(line(), kControlFileKey, false);
    take_control_file_name(outcome);
    if (!read_on_until(kNormalEndKey)) return OutcomeKind::bad_end;
    concat_text(PCRFILE.ref(), {kNormalEndPrefix, PCRFILE.piece()});
  } else if (!check_monte(outcome)) {
    return OutcomeKind::no_control_file;
  }
  outcome.stochastic = MONTE;
  if (!read_on_until(kCpuTimeKey)) return OutcomeKind::no_cpu_time;
  if (!take_cpu_time(log_name, cpu_total, outcome)) {
    return OutcomeKind::bad_cpu_time;
  }
  if (MONTE) {
    find_stochastic_factor(outcome);
  } else {
    find_normal_factor(outcome);
  }
  return OutcomeKind::summarised;
}

// A problem line: full width in the results file, trimmed on the screen.
void write_problem(TextPiece label, TextPiece subject) {
  records::write_record(kResultsChannel, {label, subject});
  write_screen({label, trim_text(subject)});
}

constexpr char kBlankColumns[] =
    "                                                  ";
static_assert(sizeof kBlankColumns - 1 == kLogNameShownColumns);

}  // namespace

void scan_log(TextPiece log_name, int32_t& bad_logs, float& cpu_total,
              LogOutcome& outcome) {
  if (records::channel_is_open(kLogChannel)) {
    records::close_line_file(kLogChannel);
  }
  records::open_line_file(kLogChannel, log_name, records::OpenMode::must_exist);
  outcome.kind = scan_open_log(log_name, cpu_total, outcome);
  switch (outcome.kind) {
    case OutcomeKind::summarised:
      records::write_record(kResultsChannel, {" => ", PCRFILE.piece()});
      break;
    case OutcomeKind::no_cpu_time:
    case OutcomeKind::bad_cpu_time:
      write_problem(" => No CPU calculation for: ", PCRFILE.piece());
      break;
    case OutcomeKind::bad_end:
      write_problem(" => Bad end for file: ", PCRFILE.piece());
      bad_logs += 1;
      break;
    case OutcomeKind::no_control_file: {
      // The name padded to the columns FILELOG had when it was cut to them,
      // so that a short name gives the same line as it always did.
      const TextPiece name = trim_text(log_name);
      const TextPiece padding =
          TextPiece(kBlankColumns)
              .substr(std::min(name.size(), sizeof kBlankColumns - 1));
      records::write_record(kResultsChannel,
                            {" => PCR file not found in: ", name, padding});
      write_screen({" => PCR file not found in: ", name});
      bad_logs += 1;
      break;
    }
    case OutcomeKind::not_found:
    case OutcomeKind::not_examined:
      break;
  }
  records::close_line_file(kLogChannel);
}

}  // namespace summary
