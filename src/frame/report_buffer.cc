/*
 * Composes and writes the fixed-size fatal report buffer. Every append copies only as much as fits
 * in the room left, and sets the overflow flag when it has to cut. truncate() takes text back and
 * clears that flag, so a cut line can be redone. write_to() sends the text out in as few write
 * calls as the descriptor allows.
 */
#include "frame/report_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace frame {

// Digits come out lowest first into `reversed`, then are copied back in order after any sign. For
// -603, reversed holds "306", and digits gets '-', '6', '0', '3', so 4 is returned.
size_t format_decimal(int64_t value, char (&digits)[kMaxDecimalDigits]) {
  char reversed[kMaxDecimalDigits];
  size_t count = 0;
  // Unsigned, so that the most negative value has a magnitude too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t length = 0;
  if (value < 0) digits[length++] = '-';
  while (count > 0) digits[length++] = reversed[--count];
  return length;
}

// The min means a size above the current length leaves the text unchanged rather than growing it.
void ReportBuffer::truncate(size_t size) {
  used_ = std::min(size, used_);
  overflowed_ = false;
}

// With room 2, appending "bcd" copies "bc" and marks the overflow. An empty or exactly fitting
// text leaves the flag as it was.
void ReportBuffer::append(std::string_view text) {
  const size_t n = std::min(text.size(), room());
  std::memcpy(bytes_ + used_, text.data(), n);
  used_ += n;
  if (n < text.size()) overflowed_ = true;
}

void ReportBuffer::append_blanks(size_t count) {
  const size_t n = std::min(count, room());
  std::memset(bytes_ + used_, ' ', n);
  used_ += n;
  if (n < count) overflowed_ = true;
}

void ReportBuffer::append_decimal(int64_t value) {
  char digits[kMaxDecimalDigits];
  append(std::string_view(digits, format_decimal(value, digits)));
}

// Fills from the last digit leftwards, four bits per digit, so higher digits beyond `count` are
// dropped. A `digits` outside 0..16 is clamped.
void ReportBuffer::append_hex(uint64_t value, int digits) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  constexpr int kMaxHexDigits = 2 * sizeof value;  // two per byte
  char text[kMaxHexDigits];
  const int count = std::clamp(digits, 0, kMaxHexDigits);
  for (int i = count - 1; i >= 0; --i) {
    text[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  append(std::string_view(text, static_cast<size_t>(count)));
}

// An interrupted call is retried with the same range. A zero return or any other error stops the
// loop, leaving the rest unwritten.
void ReportBuffer::write_to(int fd) const {
  const char* next = bytes_;
  size_t left = used_;
  while (left > 0) {
    const ssize_t n = ::write(fd, next, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    next += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace frame
