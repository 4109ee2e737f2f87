#include "records/line_buffer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "records/record_format.h"
#include "records/require.h"

namespace records {
namespace {

// Thread: any that reads a line file (the walk, a scanning worker). A
// count and a flag only, through which nothing else is published: relaxed.
std::atomic<int64_t> g_reads_waited_for{0};
// Cleared when the system cannot say whether a read would wait.
std::atomic<bool> g_nowait_works{true};

// pread, but first asked not to wait for the disk: a read that would wait
// is counted (the walk reads ahead while the page cache is cold) and then
// made the plain way. What is read is the same either way. `asks` is
// cleared for a file whose file system cannot be asked so (a file in
// memory, for one), which is then read the plain way.
ssize_t pread_counting_waits(int fd, char* into, size_t size, off_t offset,
                             bool& asks) {
  if (g_nowait_works.load(std::memory_order_relaxed) && asks) {
    iovec part{into, size};
    const ssize_t n = ::preadv2(fd, &part, 1, offset, RWF_NOWAIT);
    if (n >= 0) return n;
    if (errno == EAGAIN) {
      g_reads_waited_for.fetch_add(1, std::memory_order_relaxed);
    } else if (errno == EOPNOTSUPP) {
      asks = false;
    } else if (errno == ENOSYS || errno == EINVAL) {
      // A kernel or emulator without the flag, or without preadv2 at all:
      // the plain read answers, now and from here on.
      g_nowait_works.store(false, std::memory_order_relaxed);
    } else {
      return n;
    }
  }
  return ::pread(fd, into, size, offset);
}

}  // namespace

int64_t reads_waited_for() {
  return g_reads_waited_for.load(std::memory_order_relaxed);
}

Errno LineBuffer::fill(int fd, bool seekable, size_t& got) {
  // A full buffer would read nothing, which looks like the end of the file.
  require(!full(), "a full line buffer is never filled");
  if (begin_ > 0) {
    std::memmove(bytes_, bytes_ + begin_, end_ - begin_);
    origin_ += static_cast<int64_t>(begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  ssize_t n;
  do {
    // pread, not read: stepping back re-reads earlier bytes, and the
    // tracked offset spares a seek before every read after it.
    n = seekable ? pread_counting_waits(fd, bytes_ + end_, kCapacity - end_,
                                        origin_ + static_cast<int64_t>(end_),
                                        asks_without_waiting_)
                 : ::read(fd, bytes_ + end_, kCapacity - end_);
  } while (n < 0 && errno == EINTR);
  got = n > 0 ? static_cast<size_t>(n) : 0;
  if (n < 0) return Errno::last();
  end_ += got;
  return kSucceeded;
}

void LineBuffer::reset_to(int64_t offset) {
  if (offset >= origin_ && offset <= origin_ + static_cast<int64_t>(end_)) {
    begin_ = static_cast<size_t>(offset - origin_);
    return;
  }
  origin_ = offset;
  begin_ = end_ = 0;
}

bool LineBuffer::find_last_lf_before(int64_t limit) {
  if (limit <= origin_) return false;
  const auto n = std::min(static_cast<size_t>(limit - origin_), end_);
  const size_t lf = last_line_feed({bytes_, n});
  if (lf == TextPiece::npos) return false;
  begin_ = lf + 1;
  return true;
}

Errno LineBuffer::load_before(int fd, int64_t limit) {
  constexpr auto capacity = static_cast<int64_t>(kCapacity);
  const int64_t start = limit > capacity ? limit - capacity : 0;
  const auto wanted = static_cast<size_t>(limit - start);
  size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::pread(fd, bytes_ + got, wanted - got,
                              start + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno::last();
    if (n == 0) break;  // the file shrank under us: use what is there
    got += static_cast<size_t>(n);
  }
  origin_ = start;
  begin_ = end_ = got;
  return kSucceeded;
}

namespace {

// Waits until `fd`, which would block, can take more bytes.
Errno wait_until_writable(int fd) {
  pollfd wanted = {fd, POLLOUT, 0};
  while (::poll(&wanted, 1, -1) < 0) {
    if (errno != EINTR) return Errno::last();
  }
  return kSucceeded;
}

}  // namespace

Errno write_vectored(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Non-blocking (a descriptor shared with a reader that set it so):
      // a slow reader is no failure, the record waits for it.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (const Errno err = wait_until_writable(fd); err.failed()) {
          return err;
        }
        continue;
      }
      return Errno::last();
    }
    if (n == 0) return Errno(EIO);  // nothing taken of a non-empty record
    // Skip what was taken; a partial write resumes inside a part.
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return kSucceeded;
}

}  // namespace records
