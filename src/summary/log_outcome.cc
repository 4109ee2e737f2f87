/*
 * Fills a LogOutcome and reads it back. start_outcome() resets it for one listing line, and
 * take_file_status() copies the log's time and size from a stat result. The remaining functions
 * give the names and blank-trimmed texts that the result lines and rows show.
 */
#include "summary/log_outcome.h"

#include "records/free_real.h"

namespace summary {

void start_outcome(LogOutcome& outcome, int32_t entry, records::TextPiece log,
                   bool examined) {
  // Everything else as the type starts it: nothing carries over.
  outcome = LogOutcome{};
  outcome.entry = entry;
  outcome.log = log;
  outcome.examined = examined;
}

void take_file_status(LogOutcome& outcome, const struct stat& status) {
  outcome.has_file_status = true;
  // Only the whole seconds of the modification time are kept; the nanoseconds of st_mtim are
  // dropped.
  outcome.modified = status.st_mtim.tv_sec;
  outcome.size = status.st_size;
}

const char* outcome_name(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::summarised:
      return "summarised";
    case OutcomeKind::no_cpu_time:
      return "no-cpu-time";
    case OutcomeKind::bad_cpu_time:
      return "bad-cpu-time";
    case OutcomeKind::bad_end:
      return "bad-end";
    case OutcomeKind::no_control_file:
      return "no-control-file";
    case OutcomeKind::not_found:
      return "not-found";
    case OutcomeKind::not_examined:
      // not_examined, and any value the switch does not name, leave the switch and get the name
      // below.
      break;
  }
  return "not-examined";
}

const char* factor_name(FactorKind kind) {
  switch (kind) {
    case FactorKind::chi2:
      return "Chi2";
    case FactorKind::rf2:
      return "R-F2";
    case FactorKind::none:
      break;
  }
  return "";
}

namespace {

records::TextPiece without_blanks_around(records::TextPiece text) {
  text = records::trim_text(text);
  // Leading blanks are cut here, and a text of nothing but blanks gives an empty piece.
  const size_t lead = text.find_first_not_of(' ');
  return lead == records::TextPiece::npos ? records::TextPiece{}
                                          : text.substr(lead);
}

}  // namespace

records::TextPiece control_file_text(const LogOutcome& outcome) {
  return without_blanks_around(outcome.control_file.piece());
}

records::TextPiece factor_value(const LogOutcome& outcome) {
  if (outcome.factor == FactorKind::none) return {};
  return without_blanks_around(records::column_piece(
      outcome.pcr_file.piece(), outcome.factor_column, kLineWidth));
}

bool factor_number(const LogOutcome& outcome, float& value) {
  if (outcome.factor == FactorKind::none) return false;
  const records::FreeRealResult read =
      records::parse_free_real(factor_value(outcome));
  // Any status but value, such as a null field or asterisks, counts as no number and leaves
  // `value` as it was.
  if (read.status != records::FreeRealStatus::value) return false;
  value = read.value;
  return true;
}

}  // namespace summary
