// float_layout.h - the bit layout of a 4-byte real (IEEE 754 binary32):
// a sign bit, an 8-bit biased exponent and a 23-bit fraction.
#ifndef VARNABY_RECORDS_FLOAT_LAYOUT_H_
#define VARNABY_RECORDS_FLOAT_LAYOUT_H_

#include <cstdint>

namespace records {

inline constexpr uint32_t kSignBit = 0x80000000u;
// Fraction bits; a normal value's leading 1 (the hidden bit) is not stored.
inline constexpr int32_t kMantissaBits = 23;
inline constexpr uint32_t kHiddenBit = uint32_t{1} << kMantissaBits;
inline constexpr uint32_t kFractionMask = kHiddenBit - 1;
inline constexpr int32_t kExponentBias = 127;
// The exponent field of infinities and NaNs, all ones; 0 is the
// subnormals' and zero's.
inline constexpr uint32_t kInfinityExponent = 255;
// The binary exponent of a subnormal's last fraction bit, -149.
inline constexpr int32_t kSubnormalUlpExponent =
    1 - kExponentBias - kMantissaBits;
// The fraction's top bit marks a NaN as quiet.
inline constexpr uint32_t kQuietNanBit = kHiddenBit >> 1;

}  // namespace records

#endif  // VARNABY_RECORDS_FLOAT_LAYOUT_H_
