// row_writer.h - the outcome of each listing line as a row a script reads:
// CSV (RFC 4180) or JSON Lines, on standard output.
#ifndef VARNABY_SUMMARY_ROW_WRITER_H_
#define VARNABY_SUMMARY_ROW_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "records/fixed_field.h"
#include "summary/log_outcome.h"
#include "summary/run_settings.h"

namespace summary {

class PreviousRow;
struct RowChange;

// Writes the header row (row_columns.h) when `format` has one, with the
// columns of --compare when `with_change`.
void write_row_header(RowFormat format, bool with_change);

// The row of `outcome` without its line feed; empty for RowFormat::none.
// With `change` (--compare), the row ends with the columns of the change.
// Valid until the next call.
records::TextPiece compose_row(RowFormat format, const char* directory,
                               const LogOutcome& outcome,
                               const RowChange* change = nullptr);

// Writes the row of `outcome` for the directory `directory` in `format`,
// in one write, so that a row is whole whatever ends the run after it.
void write_row(RowFormat format, const char* directory,
               const LogOutcome& outcome, const RowChange* change = nullptr);

// The row of a previous run's row that this run has none for, its outcome
// and change "gone", its other columns as they were, the columns of what
// it was after them; as compose_row().
records::TextPiece compose_gone_row(RowFormat format, const PreviousRow& row);

// The time `seconds` after 1970 (before it when negative) in UTC, as
// "YYYY-MM-DDTHH:MM:SSZ"; empty for a year outside 0 to 9999.
records::TextPiece utc_time_text(int64_t seconds, char (&out)[32]);

// The shortest decimal text that reads back as `value`; "nan", "inf" and
// "-inf" for the values that are not numbers. `out` needs 32 bytes.
records::TextPiece shortest_decimal(float value, char (&out)[32]);

}  // namespace summary

#endif  // VARNABY_SUMMARY_ROW_WRITER_H_
