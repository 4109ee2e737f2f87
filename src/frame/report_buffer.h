// report_buffer.h - the fixed buffer a fatal report is composed in.
//
// Nothing here allocates, locks or touches stdio, so a report can be composed
// inside a signal handler. Text that does not fit is cut at the end of the
// buffer, and the buffer remembers that it overflowed.
#ifndef VARNABY_FRAME_REPORT_BUFFER_H_
#define VARNABY_FRAME_REPORT_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace frame {

// Enough for any 64-bit value in decimal, sign included.
inline constexpr size_t kMaxDecimalDigits = 20;

// Writes `value` in decimal to the front of `digits`; returns the length.
size_t format_decimal(int64_t value, char (&digits)[kMaxDecimalDigits]);

class ReportBuffer {
 public:
  static constexpr size_t kCapacity = 16384;

  ReportBuffer() = default;
  ReportBuffer(const ReportBuffer&) = delete;
  ReportBuffer& operator=(const ReportBuffer&) = delete;

  // Composing --------------------------------------------------------------

  void clear() { truncate(0); }
  // Keeps the first `size` bytes (no more than there are) and forgets an
  // overflow, so a line that did not fit can be taken back whole.
  void truncate(size_t size);

  void append(std::string_view text);
  void append_blanks(size_t count);
  void append_decimal(int64_t value);
  // Exactly `digits` upper-case hexadecimal digits (at most 16), leading
  // zeros included.
  void append_hex(uint64_t value, int digits);

  // Questions --------------------------------------------------------------

  std::string_view text() const { return {bytes_, used_}; }
  size_t size() const { return used_; }
  size_t room() const { return kCapacity - used_; }
  // True once an append was cut; cleared by truncate() and clear().
  bool overflowed() const { return overflowed_; }

  // Output -----------------------------------------------------------------

  // Hands the text to `fd` in one write(2); loops only on a short write or an
  // interrupted call, and gives up silently on an error: there is nowhere
  // left to complain to.
  void write_to(int fd) const;

 private:
  char bytes_[kCapacity];
  size_t used_ = 0;
  bool overflowed_ = false;
};

}  // namespace frame

#endif  // VARNABY_FRAME_REPORT_BUFFER_H_
