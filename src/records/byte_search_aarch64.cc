// The keyword search with the aarch64 vector instructions (NEON).
#if defined(__aarch64__)

#include <arm_neon.h>

#include <cstdint>

#include "records/byte_search_versions.h"

namespace records::search_detail {
namespace {

// NEON has no byte mask of a comparison; narrowing each 16-bit lane by a
// shift of four keeps four bits of every byte instead, byte k in bits 4k
// to 4k + 3. Only bit 4k + 3 is kept, so a place owns exactly one bit.
uint64_t place_bits(uint8x16_t matches) {
  const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(matches), 4);
  return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x8888888888888888u;
}

}  // namespace

// As the portable version, sixteen places at a time.
size_t find_neon(TextPiece text, TextPiece pattern) {
  constexpr size_t kBlock = 16;
  const auto* const bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t tail = pattern.size() - 1;
  const uint8x16_t first = vdupq_n_u8(static_cast<uint8_t>(pattern.front()));
  const uint8x16_t last = vdupq_n_u8(static_cast<uint8_t>(pattern.back()));
  const uint8x16_t mark = vdupq_n_u8(static_cast<uint8_t>(kEndOfFileMark));
  size_t i = 0;
  for (; i + kBlock + tail <= text.size(); i += kBlock) {
    const uint8x16_t head = vld1q_u8(bytes + i);
    const uint8x16_t end = vld1q_u8(bytes + i + tail);
    const uint8x16_t is_mark = vceqq_u8(head, mark);
    const uint8x16_t both =
        vandq_u8(vceqq_u8(head, first), vceqq_u8(end, last));
    const uint64_t candidates = place_bits(vorrq_u8(both, is_mark));
    if (candidates == 0) continue;
    const int found = first_found<2>(text.data() + i, candidates,
                                     place_bits(is_mark), pattern);
    if (found >= 0) return i + static_cast<size_t>(found);
  }
  return find_in_tail(text, pattern, i);
}

}  // namespace records::search_detail

#endif  // __aarch64__
