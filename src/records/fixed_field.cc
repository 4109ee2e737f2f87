#include "records/fixed_field.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "records/require.h"

namespace records {
namespace {

// The widest temporary the program builds: a 150-column field and a few
// short literals. Pieces beyond it are never read, as the target is full.
constexpr size_t kOverlapBytes = 512;

bool overlaps(TextPiece piece, FieldRef target) {
  const char* begin = target.data;
  const char* end = target.data + target.width;
  return !piece.empty() && piece.data() < end &&
         piece.data() + piece.size() > begin;
}

}  // namespace

void assign_text(FieldRef target, TextPiece source) {
  const auto width = static_cast<size_t>(target.width);
  const size_t n = std::min(source.size(), width);
  // memmove, not memcpy: the source may be a column range of the target.
  std::memmove(target.data, source.data(), n);
  std::memset(target.data + n, ' ', width - n);
}

int32_t trimmed_length(TextPiece text) {
  // Only the space is a blank; a trailing tab or NUL is content. A wide
  // field is mostly padding (a listing line is 4864 columns): 32 blanks
  // are passed over at a time, then eight.
  constexpr uint64_t kEightBlanks = 0x2020202020202020u;
  const auto differs = [&text](size_t end) {
    uint64_t word;
    std::memcpy(&word, text.data() + end - sizeof word, sizeof word);
    return word ^ kEightBlanks;
  };
  size_t n = text.size();
  while (n >= 4 * sizeof(uint64_t) &&
         (differs(n) | differs(n - 8) | differs(n - 16) | differs(n - 24)) ==
             0) {
    n -= 4 * sizeof(uint64_t);
  }
  while (n >= sizeof(uint64_t) && differs(n) == 0) n -= sizeof(uint64_t);
  while (n > 0 && text[n - 1] == ' ') --n;
  return static_cast<int32_t>(n);
}

TextPiece trim_text(TextPiece text) {
  return text.substr(0, static_cast<size_t>(trimmed_length(text)));
}

TextPiece adjust_left(TextPiece text, char* out) {
  const size_t lead = std::min(text.find_first_not_of(' '), text.size());
  std::memmove(out, text.data() + lead, text.size() - lead);
  std::memset(out + text.size() - lead, ' ', lead);
  return {out, text.size()};
}

int32_t find_text(TextPiece text, TextPiece pattern, bool from_back) {
  // The backward search compares at every column; the forward one skips
  // to the pattern's first byte. Most searches find nothing, which the
  // forward one tells at a fraction of the cost.
  size_t at = text.find(pattern);
  if (from_back && at != TextPiece::npos) at = text.rfind(pattern);
  return at == TextPiece::npos ? 0 : static_cast<int32_t>(at + 1);
}

TextPiece column_piece(TextPiece field, int32_t first, int32_t last) {
  const auto width = static_cast<int32_t>(field.size());
  first = std::max(first, 1);
  last = std::min(last, width);
  // An empty piece still points into the field, so it can be copied from.
  if (last < first)
    return field.substr(static_cast<size_t>(std::min(first - 1, width)), 0);
  return field.substr(static_cast<size_t>(first - 1),
                      static_cast<size_t>(last - first + 1));
}

void concat_text(FieldRef target, std::initializer_list<TextPiece> pieces) {
  const auto width = static_cast<size_t>(target.width);
  const bool any_overlap = std::ranges::any_of(
      pieces, [&](TextPiece p) { return overlaps(p, target); });
  require(!any_overlap || width <= kOverlapBytes,
          "a field joined from its own text fits the overlap scratch");
  char scratch[kOverlapBytes];
  // With an overlap the result is built aside and copied in at the end.
  char* out = any_overlap ? scratch : target.data;
  size_t used = 0;
  for (TextPiece piece : pieces) {
    if (used == width) break;  // the target is full: the rest is not read
    const size_t n = std::min(piece.size(), width - used);
    std::memmove(out + used, piece.data(), n);
    used += n;
  }
  std::memset(out + used, ' ', width - used);
  if (out != target.data) std::memcpy(target.data, out, width);
}

}  // namespace records
