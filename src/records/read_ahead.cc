#include "records/read_ahead.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "records/bytes_ahead.h"
#include "records/line_buffer.h"
#include "records/line_file_opening.h"
#include "records/system_errno.h"

namespace records {
namespace {

// One name handed to the thread. The walk writes `path` and `fetch_bytes`
// before it counts the slot as queued; the thread writes the rest before
// it counts the slot as done. Plain data: the thread may still run while
// the process ends.
struct Slot {
  PathName path;
  bool fetch_bytes = false;
  int fd = -1;  // open on a regular file, whose status `status` holds
  struct stat status;
  bool read_only = false;
};

Slot g_slots[kReadAheadSlots];

// Counts of slots ever queued by the walk, ever done by the thread, and
// ever given back by the walk; a slot's index is its count modulo the
// number of slots. Each count has one writer.
std::atomic<uint32_t> g_queued{0};
std::atomic<uint32_t> g_done{0};
uint32_t g_given_back = 0;

// The slot count the walk waits for, plus one: the thread then deals with
// it without waiting for a whole batch.
std::atomic<uint32_t> g_wanted{0};

// Set by a side that is about to sleep; the other side clears it and wakes
// the sleeper. The walk sleeps on the count of slots done; the thread on a
// bell of its own, rung at each waking, since what wakes it is not always
// a change of the count of slots queued.
std::atomic<uint32_t> g_thread_sleeps{0};
std::atomic<uint32_t> g_walk_sleeps{0};
std::atomic<uint32_t> g_bell{0};

// Run by the thread between its look at a file and its opening (tests).
std::atomic<void (*)(const char*)> g_hook_for_testing{nullptr};

enum class ThreadState { not_started, running, unavailable };
ThreadState g_state = ThreadState::not_started;

// Whether the walk may poll for a slot: only where the thread can run
// meanwhile, on a processor of its own.
bool g_polls = false;

// Descriptors the process must be allowed beside the ones it opens itself:
// below this limit the thread's descriptors could make the walk's own
// opening fail, so there is no thread.
constexpr rlim_t kDescriptorsNeeded = 8 * kReadAheadSlots;

// Slots dealt with together: the bytes asked for them go to the disk
// together, and only then may the walk take them. The thread waits for a
// whole batch unless the walk waits for a slot.
constexpr uint32_t kBatch = 8;

// Waking the sleeping thread costs a system call, so it is woken only when
// this many names wait for it (or the walk needs one of them).
constexpr uint32_t kNamesWorthWaking = 3 * kBatch;
static_assert(kNamesWorthWaking <= kReadAheadSlots);

// How long the walk polls for a slot before it sleeps: the thread
// usually needs a few system calls for it, less than a sleep and a wake.
constexpr auto kPollBeforeSleeping = std::chrono::microseconds(200);

uint32_t* word_of(std::atomic<uint32_t>& count) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return reinterpret_cast<uint32_t*>(&count);
}

// Sleeps while `count` still holds `seen`; may return early.
void sleep_while(std::atomic<uint32_t>& count, uint32_t seen) {
  (void)::syscall(SYS_futex, word_of(count), FUTEX_WAIT_PRIVATE, seen, nullptr,
                  nullptr, 0);
}

void wake_sleeper(std::atomic<uint32_t>& sleeps, std::atomic<uint32_t>& count) {
  if (sleeps.exchange(0) != 0) {
    (void)::syscall(SYS_futex, word_of(count), FUTEX_WAKE_PRIVATE, 1, nullptr,
                    nullptr, 0);
  }
}

// Each side stores what the other waits for, then looks whether the other
// sleeps; the sleeper says it sleeps, then looks again for its work. Both
// in sequentially consistent order, so one of them sees the other.
void wake_thread() {
  if (g_thread_sleeps.load() == 0) return;
  g_bell.fetch_add(1);
  wake_sleeper(g_thread_sleeps, g_bell);
}

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Opens the file at `name` as the walk would, if it is a regular file,
// and leaves its status in `status`; -1 otherwise. Nothing but a regular
// file is ever opened: the name is first opened as a place only (O_PATH
// opens no device, takes no end of a FIFO and reads nothing), the status
// is asked of that descriptor, and only then is the file opened for
// reading through the descriptor's entry in /proc/self/fd, which is the
// very file looked at, whatever the name has come to name since. Without
// /proc nothing is opened, and the walk opens every log itself.
int open_if_regular(const char* name, struct stat& status, bool& read_only) {
  int place;
  if (call_retrying([&] {
        return place = ::open(name, O_PATH | O_CLOEXEC);
      }).failed()) {
    return -1;
  }
  int fd = -1;
  if (::fstat(place, &status) == 0 && S_ISREG(status.st_mode)) {
    if (const auto hook = g_hook_for_testing.load()) hook(name);
    char reopened[32];
    std::snprintf(reopened, sizeof reopened, "/proc/self/fd/%d", place);
    // Without blocking, in case another process holds a lease on the file
    // (a read of a regular file ignores the flag). A failure is left for
    // the walk to meet and report.
    if (open_as_line_file(reopened, /*fifo=*/false, O_NONBLOCK, fd, read_only)
            .failed()) {
      fd = -1;
    }
  }
  ::close(place);
  return fd;
}

// What the walk does before reading a log, done ahead. True when a request
// for the log's bytes is held, to be sent with others.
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

// Lets the walk take the slots before count `count`.
void publish_done(uint32_t count) {
  g_done.store(count);
  wake_sleeper(g_walk_sleeps, g_done);
}

// True when the thread has work from slot count `next` on: a name, or
// while the bytes are asked for (`batching`) a whole batch of them; or the
// slot the walk waits for.
bool work_from(uint32_t next, bool batching) {
  const uint32_t waiting = g_queued.load() - next;
  return waiting >= (batching ? kBatch : 1) ||
         static_cast<int32_t>(g_wanted.load() - next) > 0;
}

void* read_ahead_thread(void*) {
  uint32_t next = 0;
  bool batching = false;
  for (;;) {
    if (!work_from(next, batching)) {
      const uint32_t bell = g_bell.load();
      g_thread_sleeps.store(1);
      if (!work_from(next, batching)) sleep_while(g_bell, bell);
      g_thread_sleeps.store(0);
      continue;
    }
    // A slot whose bytes were asked for is done only once the request has
    // been sent: the walk closes a descriptor it took, and a request still
    // held would then name whatever file got its number next.
    const uint32_t queued = g_queued.load(std::memory_order_acquire);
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
  }
}

bool may_hold_descriptors() {
  rlimit limit;
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY ||
          limit.rlim_cur >= kDescriptorsNeeded);
}

// Starts the thread with every signal blocked, so that signals reach the
// walk, which reports them.
bool start_thread() {
  if (!may_hold_descriptors()) return false;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  (void)::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  (void)::pthread_attr_setstacksize(&attributes, 256 * 1024);
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  const bool started =
      ::pthread_create(&thread, &attributes, read_ahead_thread, nullptr) == 0;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::pthread_attr_destroy(&attributes);
  cpu_set_t processors;
  g_polls = ::sched_getaffinity(0, sizeof processors, &processors) == 0 &&
            CPU_COUNT(&processors) > 1;
  return started;
}

// Waits until the thread is done with slot count `count`.
void wait_until_done(uint32_t count) {
  const auto done = [count] {
    return static_cast<int32_t>(g_done.load(std::memory_order_acquire) -
                                count) > 0;
  };
  if (done()) return;
  g_wanted.store(count + 1);
  wake_thread();
  const auto give_up = std::chrono::steady_clock::now() + kPollBeforeSleeping;
  for (int round = 1; g_polls && !done(); ++round) {
    pause_briefly();
    if (round % 64 == 0 && std::chrono::steady_clock::now() > give_up) break;
  }
  while (!done()) {
    const uint32_t seen = g_done.load();
    g_walk_sleeps.store(1);
    if (static_cast<int32_t>(g_done.load() - count) <= 0) {
      sleep_while(g_done, seen);
    }
    g_walk_sleeps.store(0);
  }
}

// Gives slot count `count` back, closing what was opened for it.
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
  const uint32_t queued = g_queued.load(std::memory_order_relaxed);
  if (queued - g_given_back == kReadAheadSlots) return AheadStatus::full;
  Slot& slot = g_slots[queued % kReadAheadSlots];
  if (slot.path.resolve(name).failed()) return AheadStatus::taken;
  slot.fetch_bytes = fetch_bytes;
  g_queued.store(queued + 1);
  if (queued + 1 - g_done.load(std::memory_order_relaxed) >=
      kNamesWorthWaking) {
    wake_thread();
  }
  return AheadStatus::taken;
}

bool take_found_ahead(const PathName& path, FoundAhead& found) {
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
  const uint32_t queued = g_queued.load(std::memory_order_relaxed);
  for (; g_given_back != queued; ++g_given_back) give_back(g_given_back);
}

void set_read_ahead_hook_for_testing(void (*hook)(const char* name)) {
  g_hook_for_testing.store(hook);
}

bool stop_read_ahead() {
  if (g_state != ThreadState::running) return false;
  forget_read_ahead();
  // The thread sleeps from here on: nothing is queued for it any more.
  g_state = ThreadState::unavailable;
  return true;
}

}  // namespace records
