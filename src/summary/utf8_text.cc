/*
 * Copies bytes as UTF-8. utf8_sequence checks whether one well-formed sequence starts the piece
 * and gives its length. Both appenders walk the piece with it: a valid sequence is copied whole,
 * and a byte that starts none becomes U+FFFD and only that byte is skipped. append_html_text also
 * turns markup characters into references and control bytes into their pictures.
 */
#include "summary/utf8_text.h"

#include <cstdint>

namespace summary {

size_t utf8_sequence(records::TextPiece text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // Every continuation byte lies in 80..BF; the lead byte narrows only the second one, below.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the piece is ill-formed: E2 90 at the end gives 0.
  if (text.size() < length) return 0;
  // E0 80 80 fails here because 80 < A0, which keeps out the overlong form of U+0000.
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void append_as_utf8(records::TextPiece text, std::string& out) {
  while (!text.empty()) {
    const size_t length = utf8_sequence(text);
    if (length == 0) {
      out.append(kReplacementCharacter);
      // Skipping only the bad byte keeps a valid sequence right after it whole.
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
}

void append_html_text(records::TextPiece text, std::string& out) {
  while (!text.empty()) {
    const auto c = static_cast<uint8_t>(text.front());
    size_t length = 1;
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // U+2400 + c (U+2421 for DEL) in UTF-8: E2 90 80+c.
          const uint8_t low = c == 0x7F ? 0xA1 : static_cast<uint8_t>(0x80 + c);
          // A tab, 0x09, becomes E2 90 89, which is U+2409.
          const char picture[] = {'\xE2', '\x90', static_cast<char>(low)};
          out.append(picture, sizeof picture);
        } else {
          // Reached for printable ASCII and for every byte from 0x80.
          length = utf8_sequence(text);
          if (length == 0) {
            out.append(kReplacementCharacter);
            length = 1;
          } else {
            out.append(text.substr(0, length));
          }
        }
        break;
    }
    text.remove_prefix(length);
  }
}

}  // namespace summary
