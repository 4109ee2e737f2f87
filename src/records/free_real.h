// free_real.h - reads one 4-byte real free-form from a piece of text.
//
// The reader finds the first value in the piece, skipping leading blanks,
// and ignores everything after it. It knows the usual written forms of a
// number and a few more (repeat counts, null values, a slash, .TRUE. and
// .FALSE., pairs in parentheses, Inf and NaN words). Conversion is exact:
// the first 38 significant digits are gathered in integers and rounded once
// to the nearest 4-byte real, whatever the floating-point mode.
#ifndef VARNABY_RECORDS_FREE_REAL_H_
#define VARNABY_RECORDS_FREE_REAL_H_

#include <cstdint>

#include "frame/error_table.h"
#include "records/fixed_field.h"

namespace records {

enum class FreeRealStatus { value, null, failed };

struct [[nodiscard]] FreeRealResult {
  FreeRealStatus status;
  float value;               // meaningful for FreeRealStatus::value only
  frame::ErrorNumber error;  // meaningful for FreeRealStatus::failed only
};

// Channel report number and file name under which a read from text fails.
inline constexpr int32_t kInternalReadUnit = -5;
inline constexpr TextPiece kInternalReadFile = "Internal List-Directed Read";

// Parses `piece` without side effects; never ends the run.
FreeRealResult parse_free_real(TextPiece piece);

// Stores the value in `target` and returns true, leaves it unchanged and
// returns false for a null value or a slash, and ends the run through
// report_failure() for a piece that holds no number (24, 59 or 64).
bool read_free_real(TextPiece piece, float& target);

}  // namespace records

#endif  // VARNABY_RECORDS_FREE_REAL_H_
