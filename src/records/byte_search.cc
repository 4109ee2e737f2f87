#include "records/byte_search.h"

#include <immintrin.h>

#include <cassert>
#include <cstring>

namespace records {
namespace {

bool matches_at(const char* at, TextPiece pattern) {
  return std::memcmp(at, pattern.data(), pattern.size()) == 0;
}

// Goes through a block's candidate places in order. `marks` flags the
// end-of-file marks among them; every other candidate is compared whole.
// Returns the place found, or -1.
template <typename Mask>
int first_found(const char* block, Mask candidates, Mask marks,
                TextPiece pattern) {
  while (candidates != 0) {
    const int bit = __builtin_ctzll(candidates);
    if ((marks >> bit) & 1u) return bit;
    if (matches_at(block + bit, pattern)) return bit;
    candidates &= candidates - 1;
  }
  return -1;
}

// The bytes the vector loops leave over at the end, one at a time.
size_t find_in_tail(TextPiece text, TextPiece pattern, size_t i) {
  for (; i < text.size(); ++i) {
    if (text[i] == kEndOfFileMark) return i;
    if (i + pattern.size() <= text.size() &&
        matches_at(text.data() + i, pattern)) {
      return i;
    }
  }
  return text.size();
}

// Candidates are the places where both the pattern's first and its last
// byte match, a vector's width of places at a time; the rare candidate is
// compared whole. The mark is looked for in the same pass.
size_t find_sse2(TextPiece text, TextPiece pattern) {
  constexpr size_t kBlock = 16;
  const char* const bytes = text.data();
  const size_t tail = pattern.size() - 1;
  const __m128i first = _mm_set1_epi8(pattern.front());
  const __m128i last = _mm_set1_epi8(pattern.back());
  const __m128i mark = _mm_set1_epi8(kEndOfFileMark);
  size_t i = 0;
  for (; i + kBlock + tail <= text.size(); i += kBlock) {
    const __m128i head =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i end =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + tail));
    const auto marks =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, mark)));
    const auto both = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(end, last))));
    const int found = first_found(bytes + i, both | marks, marks, pattern);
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
  for (; i + kBlock + tail <= text.size(); i += kBlock) {
    const __m256i head =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i end =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + tail));
    const auto marks = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(head, mark)));
    const auto both = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(head, first),
                         _mm256_cmpeq_epi8(end, last))));
    const int found = first_found(bytes + i, both | marks, marks, pattern);
    if (found >= 0) return i + static_cast<size_t>(found);
  }
  return find_in_tail(text, pattern, i);
}

using SearchFunction = size_t (*)(TextPiece, TextPiece);

SearchFunction best_search() {
  return __builtin_cpu_supports("avx2") ? find_avx2 : find_sse2;
}

}  // namespace

size_t find_pattern_or_mark(TextPiece text, TextPiece pattern) {
  assert(!pattern.empty());
  static const SearchFunction search = best_search();
  return search(text, pattern);
}

size_t find_pattern_or_mark_portable(TextPiece text, TextPiece pattern) {
  assert(!pattern.empty());
  return find_sse2(text, pattern);
}

}  // namespace records
