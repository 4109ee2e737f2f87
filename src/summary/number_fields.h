// number_fields.h - the number layouts the program writes.
#ifndef VARNABY_SUMMARY_NUMBER_FIELDS_H_
#define VARNABY_SUMMARY_NUMBER_FIELDS_H_

#include <cstddef>
#include <cstdint>

#include "records/fixed_field.h"

namespace summary {

inline constexpr int32_t kCountColumns = 12;
inline constexpr int32_t kFixedPointColumns = 14;
inline constexpr size_t kDecimalTextBytes = 20;  // an int64_t with its sign

// `value` in decimal, no wider than it needs: "-12", "4198".
records::TextPiece decimal_text(int64_t value, char (&out)[kDecimalTextBytes]);

// `value` right-aligned in 12 columns, a minus sign before a negative one.
records::TextPiece count_field(int32_t value, char (&out)[kCountColumns]);

// `value` with three decimals, rounded from its exact value with ties to
// even, right-aligned in 14 columns; 14 asterisks when it does not fit.
// "NaN", "Infinity" and "-Infinity" for the values that are not numbers.
// Works on the bits, so the floating-point mode does not matter.
records::TextPiece fixed_point_field(float value,
                                     char (&out)[kFixedPointColumns]);

}  // namespace summary

#endif  // VARNABY_SUMMARY_NUMBER_FIELDS_H_
