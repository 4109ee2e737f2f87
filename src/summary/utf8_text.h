// utf8_text.h - names are bytes, the JSON rows and the page are UTF-8.
#ifndef VARNABY_SUMMARY_UTF8_TEXT_H_
#define VARNABY_SUMMARY_UTF8_TEXT_H_

#include <cstddef>
#include <string>

#include "records/fixed_field.h"

namespace summary {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// when its first byte starts none. REQUIRES: !text.empty()
size_t utf8_sequence(records::TextPiece text);

// U+FFFD in UTF-8: what the JSON rows write for a byte that starts no
// well-formed sequence.
inline constexpr records::TextPiece kReplacementCharacter = "\xEF\xBF\xBD";

// Appends `text` to `out` with each such byte replaced by U+FFFD, so that a
// name read from CSV rows compares equal to the same name read from JSON.
void append_as_utf8(records::TextPiece text, std::string& out);

// Appends `text` to `out` as HTML text that is the same in an element, an
// attribute value in quotes and an SVG title: '&', '<', '>', '"' and '\''
// as character references, a byte that starts no well-formed sequence as
// U+FFFD, a control character as its picture (U+2400 + the code, U+2421
// for DEL), so that any name shows as text and none becomes markup.
void append_html_text(records::TextPiece text, std::string& out);

}  // namespace summary

#endif  // VARNABY_SUMMARY_UTF8_TEXT_H_
