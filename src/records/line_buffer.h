// line_buffer.h - the block buffer behind a line file that is read.
//
// Holds a run of the file's bytes and the position of the next record among
// them. Its capacity is fixed: a record longer than the buffer is never held
// whole, so memory stays the same whatever a file holds.
#ifndef VARNABY_RECORDS_LINE_BUFFER_H_
#define VARNABY_RECORDS_LINE_BUFFER_H_

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "records/fixed_field.h"
#include "records/record_format.h"
#include "records/system_errno.h"

namespace records {

// Large enough that the system calls are noise beside the copying, small
// enough to stay in the processor's second-level cache. The fuzz build makes
// it small, so that short inputs reach every path that crosses a buffer.
#ifndef VARNABY_LINE_BUFFER_CAPACITY
#define VARNABY_LINE_BUFFER_CAPACITY (128 * 1024)
#endif

class LineBuffer {
 public:
  static constexpr size_t kCapacity = VARNABY_LINE_BUFFER_CAPACITY;
  // A record longer than the buffer is read from a full buffer without its
  // line feed: the widest field and the carriage return that may end the
  // record must fit in it, or the field would get the return for a byte.
  static_assert(kCapacity >= static_cast<size_t>(kMaxReadWidth) + 1);

  // The storage lives elsewhere (static), so a buffer costs no heap.
  void attach(char* storage) { bytes_ = storage; }

  int64_t origin() const { return origin_; }
  int64_t position() const { return origin_ + static_cast<int64_t>(begin_); }
  // The buffered bytes from the position on.
  TextPiece pending() const { return {bytes_ + begin_, end_ - begin_}; }
  bool full() const { return begin_ == 0 && end_ == kCapacity; }

  // REQUIRES: n <= pending().size()
  void consume(size_t n) { begin_ += n; }

  // Keeps the pending bytes, moved to the front, and reads behind them as
  // many bytes as fit: pread at the tracked offset when `seekable`, read
  // otherwise. `got` receives the number of bytes read, 0 at the end of the
  // file. REQUIRES: !full()
  Errno fill(int fd, bool seekable, size_t& got);

  // Forgets every buffered byte: the position is the start of the file.
  void clear() {
    origin_ = 0;
    begin_ = end_ = 0;
    asks_without_waiting_ = true;
  }

  // Puts the position at file offset `offset`, keeping the buffered bytes
  // when it lies among them.
  void reset_to(int64_t offset);

  // Searches the buffered bytes before file offset `limit` from the back
  // for a line feed; when one is found the position moves just after it.
  bool find_last_lf_before(int64_t limit);

  // Replaces the buffered bytes by those that end at file offset `limit`:
  // a full buffer of them, or all from the start of the file when fewer.
  Errno load_before(int fd, int64_t limit);

 private:
  char* bytes_ = nullptr;
  int64_t origin_ = 0;  // file offset of bytes_[0]
  size_t begin_ = 0;    // the position, as an index into bytes_
  size_t end_ = 0;      // one past the last buffered byte
  // Cleared when the file's file system cannot read without waiting.
  bool asks_without_waiting_ = true;
};

// How many reads of a line file so far found their bytes outside the page
// cache and had to wait for the disk, counted by every thread that reads
// one. Reading ahead the bytes pays only while this grows: a warm cache
// holds every log already. Thread: any.
int64_t reads_waited_for();

// Hands every part to the system in one writev, continued when the system
// takes only some of the bytes and repeated when interrupted.
Errno write_vectored(int fd, iovec* parts, int count);

}  // namespace records

#endif  // VARNABY_RECORDS_LINE_BUFFER_H_
