// byte_search.h - the search that lets a reader skip records in bulk.
#ifndef VARNABY_RECORDS_BYTE_SEARCH_H_
#define VARNABY_RECORDS_BYTE_SEARCH_H_

#include <cstddef>

#include "records/fixed_field.h"
#include "records/record_format.h"

namespace records {

// The offset in `text` of the first occurrence of `pattern` or of the first
// kEndOfFileMark byte, whichever comes first; text.size() when there is
// neither. One pass over the bytes. REQUIRES: !pattern.empty()
size_t find_pattern_or_mark(TextPiece text, TextPiece pattern);

// The same without the wider vectors some processors have; the answer is
// the same, so tests hold both to it.
size_t find_pattern_or_mark_portable(TextPiece text, TextPiece pattern);

}  // namespace records

#endif  // VARNABY_RECORDS_BYTE_SEARCH_H_
