#include "summary/scan_log.h"

#include <algorithm>
#include <cstring>

#include "frame/error_table.h"
#include "frame/report.h"
#include "records/free_real.h"
#include "records/line_file.h"
#include "records/line_reading.h"
#include "records/note_line.h"
#include "summary/log_outcome.h"
#include "summary/number_fields.h"
#include "summary/run_note.h"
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
using records::LineFile;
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

// Columns first..kLineWidth of the scan's line; empty when first is beyond
// it.
TextPiece line_from(const LogScan& s, int32_t first) {
  return column_piece(s.line.piece(), first, kLineWidth);
}

// The first column after `key`, found at column `key_column`.
int32_t column_after(int32_t key_column, TextPiece key) {
  return key_column + static_cast<int32_t>(key.size());
}

bool read_on_until(LogScan& s, TextPiece key) {
  return records::read_record_containing(*s.log, s.line, key) == ReadStatus::ok;
}

// False when a step back failed: the scan stops there, and the walk ends
// the run with report 23 when it comes to the log.
bool step_back_records(LogScan& s, int32_t count) {
  for (s.j = 1; s.j <= count; ++s.j) {
    if (const records::Errno err = records::step_back(*s.log); err.failed()) {
      s.step_back_failed = true;
      s.step_back_errno = err.value();
      return false;
    }
  }
  return true;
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
void take_control_file_name(LogScan& s) {
  char name[kNameBytes];
  records::assign_text(
      s.outcome.pcr_file.ref(),
      control_file_name(line_from(s, column_after(s.ipos, kControlFileKey)),
                        kControlFileSuffix, name));
  records::assign_text(s.outcome.control_file.ref(),
                       s.outcome.pcr_file.piece());
}

// A stochastic run has no control-file line; it names its control file on
// a marker line among the last seven records. The log is at its end here.
// True when the marker was found.
bool check_monte(LogScan& s) {
  if (!step_back_records(s, kMarkerWindow)) return false;
  if (!read_on_until(s, kStochasticKey)) return false;
  // The name follows the line's first colon, which may stand before the
  // marker, up to the first blank after the one that follows the colon.
  // The search starts past that blank, at column colon + 2, so the blank
  // it finds stands in column colon + 1 + k and the name ends before it.
  const TextPiece line = s.line.piece();
  const int32_t colon = find_text(line, ":", false);
  const int32_t k = find_text(line_from(s, colon + 2), " ", false);
  const TextPiece name = column_piece(line, colon + 1, colon + k);
  char shown[kNameBytes];
  concat_text(
      s.outcome.pcr_file.ref(),
      {kNormalEndPrefix, control_file_name(name, kStochasticSuffix, shown)});
  // The rows have a column of their own for the kind of run: the name
  // there ends in ".pcr" as a normal run's does.
  char plain[kNameBytes];
  records::assign_text(s.outcome.control_file.ref(),
                       control_file_name(name, kControlFileSuffix, plain));
  if (!step_back_records(s, kMarkerWindow)) return false;
  s.monte = true;
  return true;
}

// The 12 columns after the CPU-time keyword; columns past the end of the
// line read as blanks.
TextPiece cpu_text(const LogScan& s, char (&out)[kCpuTextColumns]) {
  const int32_t first = column_after(s.ipos, kCpuTimeKey);
  const TextPiece shown =
      column_piece(s.line.piece(), first, first + kCpuTextColumns - 1);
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
// the log as the listing gives it (and the directory, when one was named).
// Only a courtesy: a line that cannot be written changes nothing about the
// run.
void warn_bad_cpu_time(const RunSettings& settings, TextPiece log_name,
                       frame::ErrorNumber number) {
  char digits[kDecimalTextBytes];
  write_run_note(
      settings,
      {"warning: ", trim_text(log_name), ": CPU time is not a number (",
       decimal_text(static_cast<int32_t>(number), digits), ": ",
       message_without_unit(number), "); counted as no CPU time"});
}

// Before the reader's report on a CPU field, which names neither the log
// nor the way on, one line that does.
void name_bad_cpu_time(const RunSettings& settings, TextPiece log_name) {
  write_run_note(settings,
                 {trim_text(log_name),
                  ": the CPU time is not a number; --keep-going counts it as "
                  "none and goes on"});
}

// Reads the CPU seconds after the last CPU-time keyword of the line and
// puts "> CPU:" and the CPU text behind the summary head. A field that
// holds no number leaves the summary as it is and keeps the reader's
// failure: false.
bool take_cpu_time(LogScan& s) {
  s.ipos = find_text(s.line.piece(), kCpuTimeKey, true);
  const records::FreeRealResult read =
      records::parse_free_real(line_from(s, column_after(s.ipos, kCpuTimeKey)));
  // Nothing carries over from the previous log: a null field adds nothing.
  float cpu_time = 0.0f;
  switch (read.status) {
    case records::FreeRealStatus::value:
      cpu_time = read.value;
      s.outcome.has_cpu_seconds = true;
      s.outcome.cpu_seconds = cpu_time;
      break;
    case records::FreeRealStatus::null:
      break;
    case records::FreeRealStatus::failed:
      s.cpu_error = read.error;
      return false;
  }
  s.adds_cpu = true;
  s.cpu_time = cpu_time;
  LineField& pcr_file = s.outcome.pcr_file;
  char text[kCpuTextColumns];
  concat_text(pcr_file.ref(),
              {column_piece(pcr_file.piece(), 1, kSummaryHeadColumns),
               "> CPU:", cpu_text(s, text)});
  return true;
}

void append_factor(LogScan& s, TextPiece label, TextPiece value,
                   FactorKind kind) {
  LineField& pcr_file = s.outcome.pcr_file;
  const auto head = static_cast<int32_t>(trim_text(pcr_file.piece()).size());
  concat_text(pcr_file.ref(), {trim_text(pcr_file.piece()), label, value});
  s.outcome.factor = kind;
  s.outcome.factor_column = head + static_cast<int32_t>(label.size()) + 1;
}

// The stochastic agreement factor stands in fixed columns of its line.
void find_stochastic_factor(LogScan& s) {
  if (!step_back_records(s, kStochasticFactorWindow)) return;
  if (!read_on_until(s, kStochasticFactorKey)) return;
  append_factor(s, "> R-F2:",
                trim_text(column_piece(s.line.piece(), kStochasticFactorFirst,
                                       kStochasticFactorLast)),
                FactorKind::rf2);
}

// The first line after the window start that holds Chi2 with Rp, or else
// the R-F2 factor, gives the agreement factor.
void find_normal_factor(LogScan& s) {
  if (!step_back_records(s, kNormalFactorWindow)) return;
  for (;;) {
    int32_t length = 0;
    if (records::read_record(*s.log, s.line, &length) != ReadStatus::ok) {
      return;
    }
    // Keywords end in a non-blank, so none lies in the blank padding.
    const TextPiece record =
        s.line.piece().substr(0, static_cast<size_t>(length));
    s.ipos = find_text(record, kChi2Key, true);
    const int32_t rp = find_text(record, kRpKey, false);
    const int32_t rf2 = find_text(record, kRf2Key, false);
    if (s.ipos != 0 && rp != 0) {
      append_factor(
          s, "> Chi2:", trim_text(line_from(s, column_after(s.ipos, kChi2Key))),
          FactorKind::chi2);
      return;
    }
    if (rf2 != 0) {
      append_factor(
          s, "> R-F2:",
          trim_text(line_from(s, column_after(rf2, kRf2Key) + kRf2KeyGap)),
          FactorKind::rf2);
      return;
    }
  }
}

void find_factor(LogScan& s) {
  if (s.monte) {
    find_stochastic_factor(s);
  } else {
    find_normal_factor(s);
  }
}

OutcomeKind scan_open_log(LogScan& s) {
  LogOutcome& outcome = s.outcome;
  s.monte = false;
  records::assign_text(outcome.pcr_file.ref(), " ");
  if (read_on_until(s, kControlFileKey)) {
    s.ipos = find_text(s.line.piece(), kControlFileKey, false);
    take_control_file_name(s);
    if (!read_on_until(s, kNormalEndKey)) return OutcomeKind::bad_end;
    concat_text(outcome.pcr_file.ref(),
                {kNormalEndPrefix, outcome.pcr_file.piece()});
  } else if (!check_monte(s)) {
    return OutcomeKind::no_control_file;
  }
  outcome.stochastic = s.monte;
  if (!read_on_until(s, kCpuTimeKey)) return OutcomeKind::no_cpu_time;
  if (!take_cpu_time(s)) {
    // The row still gets the factor that follows; the problem line is
    // the one of a log without a CPU time, as it was before the search.
    s.problem_subject = outcome.pcr_file;
    find_factor(s);
    // Only the rows gain by it: a step back that fails here costs the
    // factor, not the run.
    s.step_back_failed = false;
    return OutcomeKind::bad_cpu_time;
  }
  find_factor(s);
  return OutcomeKind::summarised;
}

// A problem line: full width in the results file, trimmed on the screen.
void write_problem(const RunSettings& settings, TextPiece label,
                   TextPiece subject) {
  records::write_record(kResultsChannel, {label, subject});
  write_screen(settings, {label, trim_text(subject)});
}

constexpr char kBlankColumns[] =
    "                                                  ";
static_assert(sizeof kBlankColumns - 1 == kLogNameShownColumns);

}  // namespace

void start_log_scan(LogScan& scan, int32_t entry, TextPiece name,
                    bool examined) {
  const size_t size = name.copy(scan.file_log, kLogNameWidth);
  start_outcome(scan.outcome, entry, TextPiece(scan.file_log, size), examined);
  scan.log = nullptr;
  scan.adds_cpu = false;
  scan.cpu_time = 0.0f;
  scan.step_back_failed = false;
  scan.step_back_errno = 0;
  scan.close_failed = false;
  scan.close_errno = 0;
}

void scan_log(LineFile& log, LogScan& scan) {
  scan.log = &log;
  scan.outcome.kind = scan_open_log(scan);
  if (scan.outcome.kind != OutcomeKind::bad_cpu_time) {
    scan.problem_subject = scan.outcome.pcr_file;
  }
  scan.log = nullptr;
}

void write_scanned_log(const LogScan& scan, const RunSettings& settings,
                       int32_t& bad_logs, float& cpu_total) {
  const LogOutcome& outcome = scan.outcome;
  const TextPiece log_name = outcome.log;
  if (outcome.kind == OutcomeKind::bad_cpu_time) {
    if (!settings.keep_going) {
      name_bad_cpu_time(settings, log_name);
      frame::report_failure(scan.cpu_error, records::kInternalReadUnit,
                            records::kInternalReadFile, 0);
    }
    warn_bad_cpu_time(settings, log_name, scan.cpu_error);
  }
  if (scan.step_back_failed) {
    records::report_file_failure(frame::ErrorNumber::backspace_error,
                                 kLogChannel, log_name, scan.step_back_errno);
  }
  if (scan.adds_cpu) cpu_total = cpu_total + scan.cpu_time;
  switch (outcome.kind) {
    case OutcomeKind::summarised:
      records::write_record(kResultsChannel,
                            {" => ", outcome.pcr_file.piece()});
      break;
    case OutcomeKind::no_cpu_time:
    case OutcomeKind::bad_cpu_time:
      write_problem(settings, " => No CPU calculation for: ",
                    scan.problem_subject.piece());
      break;
    case OutcomeKind::bad_end:
      write_problem(settings,
                    " => Bad end for file: ", scan.problem_subject.piece());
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
      write_screen(settings, {" => PCR file not found in: ", name});
      bad_logs += 1;
      break;
    }
    case OutcomeKind::not_found:
    case OutcomeKind::not_examined:
      break;
  }
  if (scan.close_failed) {
    records::report_file_failure(frame::ErrorNumber::close_error, kLogChannel,
                                 log_name, scan.close_errno);
  }
}

}  // namespace summary
