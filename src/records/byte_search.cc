#include "records/byte_search.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "records/byte_search_versions.h"
#include "records/require.h"

namespace records {
namespace search_detail {
namespace {

// The portable version works on eight bytes at a time in a plain 64-bit
// word: the rest of the program's reading needs nothing but integers.
constexpr size_t kWordBytes = 8;
constexpr uint64_t kEveryByte = 0x0101010101010101;
constexpr uint64_t kLowSevenBits = 0x7F7F7F7F7F7F7F7F;

uint64_t repeated(char byte) {
  return kEveryByte * static_cast<unsigned char>(byte);
}

// Eight bytes with the first in the lowest byte, on either byte order.
uint64_t load_word(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// The top bit of every byte of `word` that is zero; no other bit. Adding
// within the low seven bits of each byte carries into no other byte, so
// (unlike the usual borrow trick) no byte after a zero one is flagged.
uint64_t zero_bytes(uint64_t word) {
  return ~(((word & kLowSevenBits) + kLowSevenBits) | word | kLowSevenBits);
}

}  // namespace

size_t find_in_tail(TextPiece text, TextPiece pattern, size_t i) {
  for (; i < text.size(); ++i) {
    if (text[i] == kEndOfFileMark) return i;
    if (i + pattern.size() <= text.size() &&
        std::memcmp(text.data() + i, pattern.data(), pattern.size()) == 0) {
      return i;
    }
  }
  return text.size();
}

// Candidates are the places where both the pattern's first and its last
// byte match, a word's width of places at a time; the rare candidate is
// compared whole. The mark is looked for in the same pass.
size_t find_portable(TextPiece text, TextPiece pattern) {
  const char* const bytes = text.data();
  const size_t tail = pattern.size() - 1;
  const uint64_t first = repeated(pattern.front());
  const uint64_t last = repeated(pattern.back());
  const uint64_t mark = repeated(kEndOfFileMark);
  size_t i = 0;
  for (; i + kWordBytes + tail <= text.size(); i += kWordBytes) {
    const uint64_t head = load_word(bytes + i);
    const uint64_t end = load_word(bytes + i + tail);
    const uint64_t marks = zero_bytes(head ^ mark);
    const uint64_t both = zero_bytes(head ^ first) & zero_bytes(end ^ last);
    const int found = first_found<3>(bytes + i, both | marks, marks, pattern);
    if (found >= 0) return i + static_cast<size_t>(found);
  }
  return find_in_tail(text, pattern, i);
}

}  // namespace search_detail

std::span<const SearchVersion> search_versions() {
  using namespace search_detail;
  static constexpr SearchVersion kPortable = {"portable", find_portable};
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2; AVX2 is asked for at run time.
  static constexpr SearchVersion kWithAvx2[] = {
      {"avx2", find_avx2}, {"sse2", find_sse2}, kPortable};
  static constexpr SearchVersion kWithoutAvx2[] = {{"sse2", find_sse2},
                                                   kPortable};
  if (__builtin_cpu_supports("avx2")) return kWithAvx2;
  return kWithoutAvx2;
#elif defined(__aarch64__)
  // Every aarch64 processor has NEON.
  static constexpr SearchVersion kVersions[] = {{"neon", find_neon}, kPortable};
  return kVersions;
#else
  return {&kPortable, 1};
#endif
}

size_t find_pattern_or_mark(TextPiece text, TextPiece pattern) {
  require(!pattern.empty(), "a search pattern is not empty");
  static const SearchFunction search = search_versions().front().find;
  return search(text, pattern);
}

size_t find_pattern_or_mark_portable(TextPiece text, TextPiece pattern) {
  require(!pattern.empty(), "a search pattern is not empty");
  return search_detail::find_portable(text, pattern);
}

}  // namespace records
