// The keyword search with the x86-64 vector instructions.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "records/byte_search_versions.h"

namespace records::search_detail {

// As the portable version, sixteen places at a time.
size_t find_sse2(TextPiece text, TextPiece pattern) {
  constexpr size_t kBlock = 16;
  const char* const bytes = text.data();
  // The second load starts `tail` bytes later, so byte k of `end` is the last byte of a pattern
  // that would start at place k of `head`.
  const size_t tail = pattern.size() - 1;
  const __m128i first = _mm_set1_epi8(pattern.front());
  const __m128i last = _mm_set1_epi8(pattern.back());
  const __m128i mark = _mm_set1_epi8(kEndOfFileMark);
  size_t i = 0;
  // Both loads must fit: the later one reads up to byte i + tail + 15. For example, with 40 bytes
  // and a 9-byte pattern (tail 8), blocks run at 0 and 16 (16 + 16 + 8 = 40), and places from 32
  // on go to find_in_tail.
  for (; i + kBlock + tail <= text.size(); i += kBlock) {
    const __m128i head =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i end =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + tail));
    // The movemask gives bit k for byte k, one bit per place, hence first_found<0>.
    const auto marks =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, mark)));
    const auto both = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(end, last))));
    // Marks are candidates too, so the earlier of a mark and a match wins within a block. A mark
    // returns its place without a compare.
    const int found = first_found<0>(bytes + i, both | marks, marks, pattern);
    if (found >= 0) return i + static_cast<size_t>(found);
  }
  return find_in_tail(text, pattern, i);
}

// The same with twice the width, where the processor has it: the search is
// most of the work of skipping a long log.
[[gnu::target("avx2")]] size_t find_avx2(TextPiece text, TextPiece pattern) {
  constexpr size_t kBlock = 32;
  const char* const bytes = text.data();
  const size_t tail = pattern.size() - 1;
  const __m256i first = _mm256_set1_epi8(pattern.front());
  const __m256i last = _mm256_set1_epi8(pattern.back());
  const __m256i mark = _mm256_set1_epi8(kEndOfFileMark);
  size_t i = 0;
  // The same bound as above, with blocks of 32.
  for (; i + kBlock + tail <= text.size(); i += kBlock) {
    const __m256i head =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i end =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + tail));
    const auto marks = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(head, mark)));
    const auto both =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
            _mm256_cmpeq_epi8(head, first), _mm256_cmpeq_epi8(end, last))));
    // Masks fit in 32 bits; first_found walks them as 64-bit values.
    const int found = first_found<0>(bytes + i, both | marks, marks, pattern);
    if (found >= 0) return i + static_cast<size_t>(found);
  }
  return find_in_tail(text, pattern, i);
}

}  // namespace records::search_detail

#endif  // __x86_64__
