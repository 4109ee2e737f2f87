#include "records/byte_search.h"

#include <emmintrin.h>

#include <cassert>
#include <cstring>

namespace records {
namespace {

constexpr size_t kBlock = 16;

bool matches_at(const char* at, TextPiece pattern) {
  return std::memcmp(at, pattern.data(), pattern.size()) == 0;
}

}  // namespace

size_t find_pattern_or_mark(TextPiece text, TextPiece pattern) {
  assert(!pattern.empty());
  const char* const bytes = text.data();
  const size_t n = text.size();
  const size_t tail = pattern.size() - 1;
  // Candidates are the places where both the pattern's first and its last
  // byte match, sixteen places at a time; the rare candidate is compared
  // whole. The mark is looked for in the same pass.
  const __m128i first = _mm_set1_epi8(pattern.front());
  const __m128i last = _mm_set1_epi8(pattern.back());
  const __m128i mark = _mm_set1_epi8(kEndOfFileMark);
  size_t i = 0;
  for (; i + kBlock + tail <= n; i += kBlock) {
    const __m128i head =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i end =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + tail));
    const auto marks =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, mark)));
    auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(end, last))));
    candidates |= marks;
    while (candidates != 0) {
      const auto bit = static_cast<size_t>(__builtin_ctz(candidates));
      if ((marks >> bit) & 1u) return i + bit;
      if (matches_at(bytes + i + bit, pattern)) return i + bit;
      candidates &= candidates - 1;
    }
  }
  for (; i < n; ++i) {
    if (bytes[i] == kEndOfFileMark) return i;
    if (i + pattern.size() <= n && matches_at(bytes + i, pattern)) return i;
  }
  return n;
}

}  // namespace records
