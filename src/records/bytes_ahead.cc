#include "records/bytes_ahead.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "records/line_buffer.h"

namespace records {
namespace {

// Each advice to read a file ahead is a request of its own to the disk,
// and on a virtual machine each costs the program tens of microseconds.
// Reads sent together through a submission ring are one batch to the
// disk: neighbouring files' blocks merge, and the disk is told once. Where
// the system has no such ring (an old kernel, an emulator, a sandbox that
// forbids it) every file gets the advice instead.
enum class Way { untried, ring, advice };
Way g_way = Way::untried;

// Requests sent at once; more are sent in batches of this many.
constexpr unsigned kRingEntries = 32;
// Completions nobody waits for: room for many batches still in flight.
constexpr unsigned kCompletionEntries = 1024;

// The ring's head and tail words are shared with the kernel, which reads
// and writes them as it takes requests and posts completions: they are
// reached through std::atomic_ref (word()), in the orders the kernel's
// ring asks for. Each store says why its order suffices.
struct Ring {
  int fd = -1;
  uint32_t* sq_head = nullptr;
  uint32_t* sq_tail = nullptr;
  uint32_t sq_mask = 0;
  uint32_t* sq_array = nullptr;
  uint32_t* cq_head = nullptr;
  uint32_t* cq_tail = nullptr;
  io_uring_sqe* sqes = nullptr;
  uint32_t held = 0;  // requests written but not sent
};
Ring g_ring;

std::atomic_ref<uint32_t> word(uint32_t* shared) {
  return std::atomic_ref<uint32_t>(*shared);
}

// Where the reads put the bytes, which nobody looks at: the point is the
// page cache they pass through.
char g_discarded[LineBuffer::kCapacity];

template <typename T>
T* at(void* base, uint32_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

void* map_ring(size_t size, off_t which) {
  void* const map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                           MAP_SHARED | MAP_POPULATE, g_ring.fd, which);
  return map == MAP_FAILED ? nullptr : map;
}

bool set_up_ring() {
  io_uring_params params;
  std::memset(&params, 0, sizeof params);
  params.flags = IORING_SETUP_CQSIZE;
  params.cq_entries = kCompletionEntries;
  g_ring.fd =
      static_cast<int>(::syscall(__NR_io_uring_setup, kRingEntries, &params));
  if (g_ring.fd < 0) return false;
  void* const sq =
      map_ring(params.sq_off.array + params.sq_entries * sizeof(uint32_t),
               IORING_OFF_SQ_RING);
  void* const cq =
      map_ring(params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe),
               IORING_OFF_CQ_RING);
  void* const sqes =
      map_ring(params.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES);
  if (sq == nullptr || cq == nullptr || sqes == nullptr) {
    // Left mapped: this happens once, and the process has no use for
    // them either way.
    ::close(g_ring.fd);
    return false;
  }
  g_ring.sq_head = at<uint32_t>(sq, params.sq_off.head);
  g_ring.sq_tail = at<uint32_t>(sq, params.sq_off.tail);
  g_ring.sq_mask = *at<uint32_t>(sq, params.sq_off.ring_mask);
  g_ring.sq_array = at<uint32_t>(sq, params.sq_off.array);
  g_ring.cq_head = at<uint32_t>(cq, params.cq_off.head);
  g_ring.cq_tail = at<uint32_t>(cq, params.cq_off.tail);
  g_ring.sqes = static_cast<io_uring_sqe*>(sqes);
  return true;
}

void advise(int fd, off_t length) {
  (void)::posix_fadvise(fd, 0, length, POSIX_FADV_WILLNEED);
}

}  // namespace

bool ask_for_bytes(int fd, off_t length) {
  if (g_way == Way::untried) g_way = set_up_ring() ? Way::ring : Way::advice;
  if (g_ring.held == kRingEntries) send_bytes_asked();
  // Also when the ring failed just now.
  if (g_way == Way::advice) {
    advise(fd, length);
    return false;
  }
  // Relaxed: only this thread writes the submission tail.
  const uint32_t index =
      (word(g_ring.sq_tail).load(std::memory_order_relaxed) + g_ring.held) &
      g_ring.sq_mask;
  io_uring_sqe& request = g_ring.sqes[index];
  std::memset(&request, 0, sizeof request);
  request.opcode = IORING_OP_READ;
  request.fd = fd;
  request.off = 0;
  request.addr = reinterpret_cast<uintptr_t>(g_discarded);
  request.len = static_cast<uint32_t>(
      std::min(length, static_cast<off_t>(sizeof g_discarded)));
  g_ring.sq_array[index] = index;
  ++g_ring.held;
  return true;
}

void send_bytes_asked() {
  if (g_way != Way::ring || g_ring.held == 0) return;
  // Nobody waits for the completions: they are let go unread. Acquire and
  // release, as the kernel's ring asks: the entries up to its tail are
  // written before it, and the kernel may reuse them after our head.
  word(g_ring.cq_head)
      .store(word(g_ring.cq_tail).load(std::memory_order_acquire),
             std::memory_order_release);
  // Relaxed: only this thread writes the submission tail. Released: the
  // requests are written before the kernel sees the tail pass them.
  const uint32_t tail = word(g_ring.sq_tail).load(std::memory_order_relaxed);
  word(g_ring.sq_tail).store(tail + g_ring.held, std::memory_order_release);
  const unsigned held = g_ring.held;
  g_ring.held = 0;
  long sent;
  do {
    sent = ::syscall(__NR_io_uring_enter, g_ring.fd, held, 0, 0, nullptr, 0);
  } while (sent < 0 && errno == EINTR);
  if (sent == static_cast<long>(held)) return;
  // What the system did not take back is withdrawn: its descriptors may
  // be closed and their numbers reused as soon as this returns. The ring
  // is not trusted again.
  // Acquire and release, as above: the kernel took the requests up to its
  // head, and the tail withdrawn to it gives the rest back.
  word(g_ring.sq_tail)
      .store(word(g_ring.sq_head).load(std::memory_order_acquire),
             std::memory_order_release);
  g_way = Way::advice;
}

}  // namespace records
