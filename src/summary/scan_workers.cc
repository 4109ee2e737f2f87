#include "summary/scan_workers.h"

#include <algorithm>
#include <system_error>

#include "frame/signal_reports.h"
#include "records/line_file.h"

namespace summary {

std::unique_ptr<ScanWorkers> ScanWorkers::start(int32_t count) {
  std::unique_ptr<ScanWorkers> workers(new ScanWorkers(count));
  // Every stack first: a worker reads the list as it starts, so it must
  // not grow while one runs.
  for (int32_t worker = 0; worker < count; ++worker) {
    workers->signal_stacks_.emplace_back(
        new char[frame::kThreadSignalStackBytes]);
  }
  workers->threads_.reserve(static_cast<size_t>(count));
  {
    const frame::HelperSignalMask mask;
    for (int32_t worker = 0; worker < count; ++worker) {
      try {
        workers->threads_.emplace_back(&ScanWorkers::work, workers.get(),
                                       worker);
      } catch (const std::system_error&) {
        break;  // as many as could be started
      }
    }
  }
  if (workers->threads_.empty()) return nullptr;
  return workers;
}

ScanWorkers::ScanWorkers(int32_t count)
    : count_(static_cast<uint64_t>(std::max(count, 1))),
      walk_reader_(records::kLogChannel) {
  slots_.reserve(kScanSlots);
  for (int32_t i = 0; i < kScanSlots; ++i) {
    slots_.push_back(std::make_unique<Slot>());
  }
}

ScanWorkers::~ScanWorkers() { stop(); }

bool ScanWorkers::has_room() const {
  return !stopped_ && handed_ - taken_ < static_cast<uint64_t>(kScanSlots);
}

bool ScanWorkers::worth_queuing() const {
  return !stopped_ &&
         (handed_ == taken_ ||
          handed_ - taken_ <= static_cast<uint64_t>(kScanSlots - kScanBatch));
}

void ScanWorkers::queue(int32_t entry, records::TextPiece name,
                        bool listed_regular) {
  Slot& slot = *slots_[handed_ % kScanSlots];
  start_log_scan(slot.scan, entry, name, /*examined=*/true);
  // A name that cannot be resolved is the walk's to meet and report.
  slot.left_to_walk = slot.path.resolve(name).failed();
  slot.refused = false;
  slot.listed_regular = listed_regular;
  ++handed_;
}

void ScanWorkers::publish() {
  const std::lock_guard lock(mutex_);
  if (queued_ == handed_) return;
  for (uint64_t ticket = queued_; ticket != handed_; ++ticket) {
    slots_[ticket % kScanSlots]->done = false;
  }
  const uint64_t added = handed_ - queued_;
  queued_ = handed_;
  if (idle_ == 0) return;
  if (added > 1) {
    work_queued_.notify_all();
  } else {
    work_queued_.notify_one();
  }
}

int32_t ScanWorkers::oldest_entry() const {
  if (taken_ == handed_) return 0;
  return slots_[taken_ % kScanSlots]->scan.outcome.entry;
}

ScanWorkers::Slot& ScanWorkers::wait_for_oldest() {
  Slot& slot = *slots_[taken_ % kScanSlots];
  // Seen done under the mutex before: what the worker wrote is visible.
  if (done_seen_ > taken_) return slot;
  if (queued_ != handed_) publish();  // queued_: the walk reads its own
  std::unique_lock lock(mutex_);
  // Rather than sleep while logs wait unclaimed, the walk scans them as a
  // worker would: on as many threads as processors, nobody sleeps and
  // wakes for the others.
  while (done_through_ <= taken_ && claimed_ != queued_) {
    scan_claimed(lock, walk_reader_);
  }
  done_seen_ = done_through_;
  if (done_seen_ > taken_) return slot;
  // Woken once a batch is done, or everything queued.
  wake_at_ = std::min(taken_ + kScanBatch - 1, queued_ - 1);
  walk_waits_ = true;
  while (done_through_ <= wake_at_) slot_done_.wait(lock);
  walk_waits_ = false;
  done_seen_ = done_through_;
  return slot;
}

void ScanWorkers::give_back_oldest() { ++taken_; }

void ScanWorkers::stop() {
  if (stopped_) return;
  stopped_ = true;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_queued_.notify_all();
  for (std::jthread& thread : threads_) thread.join();
  taken_ = handed_;
  done_seen_ = handed_;
}

// Thread: the worker, which owns `slot` from its claim to its done mark.
void ScanWorkers::scan_slot(Slot& slot, records::LogReader& reader) {
  if (slot.left_to_walk) return;
  struct stat& status = slot.status;
  // A status call fewer a log for what the listing shows as a regular
  // file: on many small logs the system calls are the work.
  const records::LogReader::Opening opening =
      slot.listed_regular ? reader.open_listed_regular(slot.path, status)
                          : reader.open_regular(slot.path, status);
  if (opening != records::LogReader::Opening::opened) {
    slot.left_to_walk = true;
    slot.refused = opening == records::LogReader::Opening::open_failed ||
                   opening == records::LogReader::Opening::refused_as_listed;
    slot.status_taken = opening == records::LogReader::Opening::open_failed;
    return;
  }
  take_file_status(slot.scan.outcome, status);
  scan_log(reader.file(), slot.scan);
  if (const records::Errno err = reader.close(); err.failed()) {
    slot.scan.close_failed = true;
    slot.scan.close_errno = err.value();
  }
}

uint64_t ScanWorkers::claim_size(uint64_t unclaimed) const {
  // The walk scans too.
  const uint64_t share = unclaimed / (count_ + 1);
  return std::clamp<uint64_t>(share, 1, kClaimRun);
}

// Thread: worker `worker`. Claims runs of tickets in order until stopped.
void ScanWorkers::work(int32_t worker) {
  const frame::ThreadSignalStack signal_stack(
      signal_stacks_[static_cast<size_t>(worker)].get());
  records::LogReader reader(records::kLogChannel);
  std::unique_lock lock(mutex_);
  for (;;) {
    while (claimed_ == queued_ && !stopping_) {
      ++idle_;
      work_queued_.wait(lock);
      --idle_;
    }
    if (stopping_) return;
    scan_claimed(lock, reader);
  }
}

void ScanWorkers::scan_claimed(std::unique_lock<std::mutex>& lock,
                               records::LogReader& reader) {
  const uint64_t first = claimed_;
  claimed_ += claim_size(queued_ - claimed_);
  const uint64_t end = claimed_;
  lock.unlock();
  for (uint64_t ticket = first; ticket != end; ++ticket) {
    scan_slot(*slots_[ticket % kScanSlots], reader);
  }
  lock.lock();
  for (uint64_t ticket = first; ticket != end; ++ticket) {
    slots_[ticket % kScanSlots]->done = true;
  }
  while (done_through_ != queued_ && slots_[done_through_ % kScanSlots]->done) {
    ++done_through_;
  }
  if (walk_waits_ && done_through_ > wake_at_) slot_done_.notify_one();
}

}  // namespace summary
