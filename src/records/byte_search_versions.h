// byte_search_versions.h - the versions of the keyword search: a portable
// one that every processor runs, and those that use a processor's vectors.
// find_pattern_or_mark() uses the first of them that this processor can run;
// the tests hold every one to the same answers.
#ifndef VARNABY_RECORDS_BYTE_SEARCH_VERSIONS_H_
#define VARNABY_RECORDS_BYTE_SEARCH_VERSIONS_H_

#include <cstddef>
#include <cstring>
#include <span>

#include "records/byte_search.h"
#include "records/fixed_field.h"

namespace records {

using SearchFunction = size_t (*)(TextPiece text, TextPiece pattern);

struct SearchVersion {
  const char* name;
  SearchFunction find;
};

// The versions this processor can run, the fastest first and the portable
// one last.
std::span<const SearchVersion> search_versions();

namespace search_detail {

// Goes through a block's candidate places in order. A candidate is a set
// bit; a byte of the block owns 2^kShift bits, of which only one is set.
// `marks` flags the end-of-file marks among the candidates; every other
// candidate is compared whole. Returns the place found, or -1.
template <int kShift, typename Mask>
int first_found(const char* block, Mask candidates, Mask marks,
                TextPiece pattern) {
  while (candidates != 0) {
    const int bit = __builtin_ctzll(candidates);
    const int place = bit >> kShift;
    if ((marks >> bit) & 1u) return place;
    if (std::memcmp(block + place, pattern.data(), pattern.size()) == 0) {
      return place;
    }
    candidates &= candidates - 1;
  }
  return -1;
}

// The bytes from `i` on, one at a time: what the block loops leave over.
size_t find_in_tail(TextPiece text, TextPiece pattern, size_t i);

size_t find_portable(TextPiece text, TextPiece pattern);
#if defined(__x86_64__)
size_t find_sse2(TextPiece text, TextPiece pattern);
size_t find_avx2(TextPiece text, TextPiece pattern);
#endif
#if defined(__aarch64__)
size_t find_neon(TextPiece text, TextPiece pattern);
#endif

}  // namespace search_detail
}  // namespace records

#endif  // VARNABY_RECORDS_BYTE_SEARCH_VERSIONS_H_
