// fixed_field.h - blank-padded fixed-width text fields and their operations.
//
// A field holds exactly W bytes, always full, padded with blanks; the blank
// is the space character only. Columns count from 1. Text is handed around
// as read-only pieces (views); no operation allocates or fails.
#ifndef VARNABY_RECORDS_FIXED_FIELD_H_
#define VARNABY_RECORDS_FIXED_FIELD_H_

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace records {

// A read-only view of bytes: a whole field, a column range, a literal.
using TextPiece = std::string_view;

// Where an operation writes: a field's bytes and its width.
struct FieldRef {
  char* data;
  int32_t width;
};

// Exactly W bytes, blank-padded; no terminator and no separate length.
template <int32_t W>
class FixedField {
 public:
  static_assert(W > 0);
  static constexpr int32_t kWidth = W;

  FixedField() { std::memset(bytes_, ' ', W); }
  explicit FixedField(TextPiece text);

  FieldRef ref() { return {bytes_, W}; }
  TextPiece piece() const { return {bytes_, W}; }
  friend bool operator==(const FixedField&, const FixedField&) = default;

 private:
  char bytes_[size_t{W}];
};

// Copies `source` into `target`, cut at its width or blank-padded to it.
// `source` may overlap `target`.
void assign_text(FieldRef target, TextPiece source);

// The length of `text` without its trailing blanks; 0 when all blank.
int32_t trimmed_length(TextPiece text);

// `text` without its trailing blanks; leading blanks stay.
TextPiece trim_text(TextPiece text);

// The bytes after the leading blanks, moved to the front, then as many
// blanks; written to `out`, which must hold text.size() bytes.
TextPiece adjust_left(TextPiece text, char* out);

// Column (1-based, within `text`) where the first occurrence of `pattern`
// begins, or the last one when `from_back`; 0 when there is none. An empty
// pattern gives 1 forward and text.size() + 1 from the back.
int32_t find_text(TextPiece text, TextPiece pattern, bool from_back);

// Columns first..last of `field`, empty when last < first. The columns
// beyond the field's width are cut off, so the piece may be shorter than
// asked; callers that need the full width pad it themselves.
TextPiece column_piece(TextPiece field, int32_t first, int32_t last);

// Joins `pieces` into `target`, cut at its width or blank-padded to it. Any
// piece may overlap `target`: all are read before it is written.
void concat_text(FieldRef target, std::initializer_list<TextPiece> pieces);

template <int32_t W>
FixedField<W>::FixedField(TextPiece text) {
  assign_text(ref(), text);
}

}  // namespace records

#endif  // VARNABY_RECORDS_FIXED_FIELD_H_
