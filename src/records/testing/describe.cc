/*
 * Turns a float, a FreeRealResult or a FloatConversion into text for tests to compare; each real
 * is written as its 32 bits in hexadecimal, so -0 and 0 differ.
 */
#include "records/testing/describe.h"

#include <bit>
#include <cstdint>
#include <cstdio>

namespace records {

std::string real_bits(float value) {
  char text[16];
  // "0x" and eight digits are ten characters plus the terminator, well within the 16.
  std::snprintf(text, sizeof text, "0x%08x", std::bit_cast<uint32_t>(value));
  return text;
}

std::string describe(const FreeRealResult& result) {
  switch (result.status) {
    case FreeRealStatus::null:
      return "null";
    case FreeRealStatus::failed:
      return "failure " + std::to_string(static_cast<int>(result.error));
    case FreeRealStatus::value:
      break;
  }
  return real_bits(result.value);
}

std::string describe(const FloatConversion& conversion) {
  if (conversion.overflow) return "overflow";
  return real_bits(conversion.value);
}

}  // namespace records
