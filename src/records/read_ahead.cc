#include "records/read_ahead.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <system_error>
#include <thread>

#include "frame/signal_reports.h"
#include "records/bytes_ahead.h"
#include "records/line_buffer.h"
#include "records/line_file_opening.h"
#include "records/system_errno.h"

namespace records {
namespace {

// One producer, one consumer, a ring of slots. The walk (the producer)
// writes a slot's name, then publishes it by counting it queued; the
// thread (the consumer) deals with the slots queued and publishes what it
// found by counting them done; the walk reads a slot only once it counts
// as done, and writes it again only after it gave it back. A slot's index
// is its count modulo the number of slots. The counts wrap around: only
// their differences are used.
struct Slot {
  PathName path;
  bool fetch_bytes = false;
  int fd = -1;  // open on a regular file, whose status `status` holds
  struct stat status;
  bool read_only = false;
};

// Written by the walk while the slot is not queued, by the thread while it
// is queued and not done.
Slot g_slots[kReadAheadSlots];

// Written by the walk only. Released when stored, acquired when the thread
// loads it: the slots it counts are written before.
std::atomic<uint32_t> g_queued{0};
// Written by the thread only, the same way for what it found.
std::atomic<uint32_t> g_done{0};
// Thread: walk only. The slots the walk took or gave back.
uint32_t g_given_back = 0;

// Rung by the walk (a count that only grows) to have the thread deal with
// every slot queued now, a whole batch or not; the thread sleeps on it.
// Sequentially consistent, as every other access below without an order.
std::atomic<uint32_t> g_bell{0};

// Thread: walk only (the hook: any thread).
enum class ThreadState { not_started, running, unavailable };
ThreadState g_state = ThreadState::not_started;
std::jthread g_thread;
std::atomic<void (*)(const char*)> g_hook_for_testing{nullptr};

// Descriptors the process must be allowed beside the ones it opens itself:
// below this limit the thread's descriptors could make the walk's own
// opening fail, so there is no thread.
constexpr rlim_t kDescriptorsNeeded = 8 * kReadAheadSlots;

// Slots dealt with together: the bytes asked for them go to the disk
// together, and only then may the walk take them. The thread waits for a
// whole batch unless the bell rings. Sixteen measured 5-10 % faster on
// 150 000 cold logs than eight (more blocks merge, fewer calls) and than
// twenty-four (the walk waits longer for a batch).
constexpr uint32_t kBatch = 16;

// Waking the sleeping thread costs a system call, so the walk rings only
// when this many names wait for it, or when it waits for one of them.
constexpr uint32_t kNamesWorthWaking = 24;
static_assert(kBatch <= kNamesWorthWaking);
static_assert(kNamesWorthWaking <= kReadAheadSlots);

// Thread: walk, or the thread's stop callback.
void ring_bell() {
  g_bell.fetch_add(1);
  g_bell.notify_one();
}

// Thread: read-ahead. Opens the file at `name` as the walk would, if it is
// a regular file, and leaves its status in `status`; -1 otherwise. The
// name's status is looked at first, so a FIFO or a device in the listing
// is never opened here. The descriptor opened is then asked its own status
// and kept only when it is that very file (device and inode) and regular:
// a name renamed to anything else in between is closed unread, and the
// walk meets what stands there itself. Opening the name as a place first
// (O_PATH) and the file through /proc would not open even that, but it
// costs the thread two calls a log more, and the thread then no longer
// keeps ahead of the walk.
int open_if_regular(const char* name, struct stat& status, bool& read_only) {
  if (call_retrying([&] { return ::stat(name, &status); }).failed() ||
      !S_ISREG(status.st_mode)) {
    return -1;
  }
  if (const auto hook = g_hook_for_testing.load()) hook(name);
  struct stat opened;
  bool refused = false;
  const int fd =
      open_regular_as_looked_at(name, status, opened, read_only, refused);
  if (fd >= 0) status = opened;
  return fd;
}

// Thread: read-ahead. What the walk does before reading a log, done ahead.
// True when a request for the log's bytes is held, to be sent with others.
bool find_and_open(Slot& slot) {
  slot.fd =
      open_if_regular(slot.path.system_name(), slot.status, slot.read_only);
  if (slot.fd < 0) return false;
  if (slot.fetch_bytes && slot.status.st_size > 0) {
    // The first buffer is what the first read asks for; the system's own
    // read-ahead follows a longer file from there.
    return ask_for_bytes(slot.fd,
                         std::min(slot.status.st_size,
                                  static_cast<off_t>(LineBuffer::kCapacity)));
  }
  return false;
}

// Thread: read-ahead. Lets the walk take the slots before count `count`.
void publish_done(uint32_t count) {
  g_done.store(count, std::memory_order_release);
  g_done.notify_one();
}

// Thread: read-ahead. Deals with the slots from count `next` to `queued`
// and returns `queued`; `batching` tells whether the last one's bytes were
// asked for.
uint32_t deal_with(uint32_t next, uint32_t queued, bool& batching) {
  // A slot whose bytes were asked for is done only once the request has
  // been sent: the walk closes a descriptor it took, and a request still
  // held would then name whatever file got its number next.
  uint32_t held = 0;
  for (; next != queued; ++next) {
    Slot& slot = g_slots[next % kReadAheadSlots];
    if (find_and_open(slot)) ++held;
    batching = slot.fetch_bytes;
    if (held == kBatch) {
      send_bytes_asked();
      held = 0;
    }
    if (held == 0) publish_done(next + 1);
  }
  if (held != 0) {
    send_bytes_asked();
    publish_done(next);
  }
  return next;
}

// Thread: read-ahead. Deals with the slots as they are queued until the
// walk stops it. While the bytes are asked for it waits for a whole batch
// of names, unless the bell rings.
void read_ahead_thread(std::stop_token stop) {
  const frame::ThreadSignalStack signal_stack;
  const std::stop_callback wake_on_stop(stop, ring_bell);
  uint32_t next = 0;
  uint32_t bell_heard = 0;
  bool batching = false;
  while (!stop.stop_requested()) {
    // The bell before the count: a ring after this load wakes the wait
    // below, and a ring before it was made after the names it is for were
    // queued, so the count loaded next shows them.
    const uint32_t bell = g_bell.load();
    const uint32_t queued = g_queued.load(std::memory_order_acquire);
    if (bell == bell_heard && queued - next < (batching ? kBatch : 1)) {
      g_bell.wait(bell);
      continue;
    }
    bell_heard = bell;
    next = deal_with(next, queued, batching);
  }
}

// Thread: walk. True when the process may hold the thread's descriptors
// beside its own.
bool may_hold_descriptors() {
  rlimit limit;
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY ||
          limit.rlim_cur >= kDescriptorsNeeded);
}

// Thread: walk. Starts the thread with the signals a user sends blocked,
// so that they reach the walk, which reports them; a fault of the thread's
// own (SIGSEGV, SIGFPE, SIGILL, SIGABRT) is reported where it happens, and
// a SIGBUS ends the process by its default action, as in the walk. The
// thread runs until stop_read_ahead() or the end of the process, which
// stops it and waits for it (g_thread's destructor); a run that ends with
// a report ends it with the process.
bool start_thread() {
  if (!may_hold_descriptors()) return false;
  const frame::HelperSignalMask mask;
  try {
    g_thread = std::jthread(read_ahead_thread);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Thread: walk. True when slot count `count` is done at `done`.
bool passed(uint32_t done, uint32_t count) {
  return static_cast<int32_t>(done - count) > 0;
}

// Thread: walk. Waits until the thread is done with slot count `count`.
void wait_until_done(uint32_t count) {
  uint32_t done = g_done.load(std::memory_order_acquire);
  if (passed(done, count)) return;
  ring_bell();
  while (!passed(done, count)) {
    g_done.wait(done, std::memory_order_acquire);
    done = g_done.load(std::memory_order_acquire);
  }
}

// Thread: walk. Gives slot count `count` back, closing what was opened for
// it.
void give_back(uint32_t count) {
  wait_until_done(count);
  Slot& slot = g_slots[count % kReadAheadSlots];
  if (slot.fd >= 0) ::close(slot.fd);
  slot.fd = -1;
}

}  // namespace

AheadStatus read_ahead_file(TextPiece name, bool fetch_bytes) {
  if (g_state == ThreadState::not_started) {
    g_state = start_thread() ? ThreadState::running : ThreadState::unavailable;
  }
  if (g_state == ThreadState::unavailable) return AheadStatus::unavailable;
  // Relaxed: the walk reads back its own store.
  const uint32_t queued = g_queued.load(std::memory_order_relaxed);
  if (queued - g_given_back == kReadAheadSlots) return AheadStatus::full;
  Slot& slot = g_slots[queued % kReadAheadSlots];
  if (slot.path.resolve(name).failed()) return AheadStatus::taken;
  slot.fetch_bytes = fetch_bytes;
  g_queued.store(queued + 1, std::memory_order_release);
  // Relaxed: only an estimate of how far behind the thread is; the walk
  // acquires the count before it reads a slot.
  if (queued + 1 - g_done.load(std::memory_order_relaxed) >=
      kNamesWorthWaking) {
    ring_bell();
  }
  return AheadStatus::taken;
}

bool take_found_ahead(const PathName& path, FoundAhead& found) {
  // Relaxed: the walk reads back its own store.
  const uint32_t queued = g_queued.load(std::memory_order_relaxed);
  uint32_t match = g_given_back;
  while (match != queued &&
         g_slots[match % kReadAheadSlots].path.piece() != path.piece()) {
    ++match;
  }
  if (match == queued) return false;
  for (; g_given_back != match; ++g_given_back) give_back(g_given_back);
  wait_until_done(match);
  Slot& slot = g_slots[match % kReadAheadSlots];
  ++g_given_back;
  if (slot.fd < 0) return false;
  found.status = slot.status;
  found.fd = slot.fd;
  found.read_only = slot.read_only;
  slot.fd = -1;
  return true;
}

void forget_read_ahead() {
  // Relaxed: the walk reads back its own store.
  const uint32_t queued = g_queued.load(std::memory_order_relaxed);
  for (; g_given_back != queued; ++g_given_back) give_back(g_given_back);
}

void set_read_ahead_hook_for_testing(void (*hook)(const char* name)) {
  g_hook_for_testing.store(hook);
}

bool stop_read_ahead() {
  if (g_state != ThreadState::running) return false;
  forget_read_ahead();
  g_thread.request_stop();
  g_thread.join();
  g_state = ThreadState::unavailable;
  return true;
}

}  // namespace records
