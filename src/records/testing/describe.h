// describe.h - what the number reader and the conversion give, as text.
//
// A test compares these texts, so that a failure shows both sides plainly.
// A real shows as its bits: -0 is not 0, and one NaN is not another.
#ifndef VARNABY_RECORDS_TESTING_DESCRIBE_H_
#define VARNABY_RECORDS_TESTING_DESCRIBE_H_

#include <string>

#include "records/decimal_to_float.h"
#include "records/free_real.h"

namespace records {

// "0x" and the eight hexadecimal digits of the real's bits.
std::string real_bits(float value);

// "null", "failure " and the report number, or the value's bits.
std::string describe(const FreeRealResult& result);

// "overflow", or the value's bits.
std::string describe(const FloatConversion& conversion);

}  // namespace records

#endif  // VARNABY_RECORDS_TESTING_DESCRIBE_H_
