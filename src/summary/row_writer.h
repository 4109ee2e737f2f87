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

// The CSV header row; JSON Lines has none. The first ten columns stay as
// they were first written, for the scripts that read them by position.
inline constexpr records::TextPiece kCsvHeader =
    "directory,entry,log,examined,outcome,control_file,stochastic,"
    "cpu_seconds,factor,factor_value,factor_number,modified,size";

// Writes the header row when `format` has one.
void write_row_header(RowFormat format);

// The row of `outcome` without its line feed; empty for RowFormat::none.
// Valid until the next call.
records::TextPiece compose_row(RowFormat format, const char* directory,
                               const LogOutcome& outcome);

// Writes the row of `outcome` for the directory `directory` in `format`,
// in one write, so that a row is whole whatever ends the run after it.
void write_row(RowFormat format, const char* directory,
               const LogOutcome& outcome);

// The time `seconds` after 1970 (before it when negative) in UTC, as
// "YYYY-MM-DDTHH:MM:SSZ"; empty for a year outside 0 to 9999.
records::TextPiece utc_time_text(int64_t seconds, char (&out)[32]);

// The shortest decimal text that reads back as `value`; "nan", "inf" and
// "-inf" for the values that are not numbers. `out` needs 32 bytes.
records::TextPiece shortest_decimal(float value, char (&out)[32]);

}  // namespace summary

#endif  // VARNABY_SUMMARY_ROW_WRITER_H_
