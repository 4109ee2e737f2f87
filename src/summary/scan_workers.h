// scan_workers.h - logs scanned on several threads, their results taken in
// listing order.
//
// The pattern: an ordered, bounded work queue of ticket slots. The walk
// hands each examined log a ticket (its place among them) and puts its
// name in slot ticket % kScanSlots; a worker claims the lowest tickets not
// yet claimed (its share of them, at most kClaimRun), opens and scans each
// log into its slot's LogScan, and marks them done together; the walk
// takes the slots back in ticket order, so in listing order, writes what
// each says (scan_log.h) and frees the slot for a later ticket. A walk
// whose oldest slot is not done claims and scans waiting tickets itself
// before it sleeps: it is one of the scanning threads, and with as many
// threads as processors none waits for a switch. At most kScanSlots logs
// are ahead of the walk: memory stays the same however many or long the
// logs are.
//
// Ownership: a slot is the walk's until it is queued, then the claiming
// thread's (a worker's, or the walk's in wait_for_oldest()) until it is
// done, then the walk's again. The counts and the done marks are guarded
// by one mutex; the walk and an idle worker each sleep on a condition
// variable of their own, and each wakes the other once per batch of
// kScanBatch slots: the walk queues a batch at once (publish), and a
// worker wakes a waiting walk once the slots are done in order through the
// batch it waits for (done_through_). A worker only reads logs: everything
// written (standard output, log.res, the rows, reports) is the walk's, in
// listing order.
//
// A worker opens a log only as the read-ahead does: a regular file, opened
// without blocking, and kept only when the descriptor is that very file;
// a log that the listing shows as a regular file is opened without a look
// at its name first, and kept when the descriptor is a regular file.
// A cold disk is the read-ahead's (records/read_ahead.h), whose batched
// requests for the coming logs' bytes keep many reads in flight: the walk
// stops the workers once reads keep waiting for the disk (ColdDiskWatch in
// run_driver.cc), and hands the read-ahead nothing while they run.
// Anything else a worker leaves to the walk; a walk that then opens a log
// itself first stops the workers for good and scans the rest of the listing
// alone, as --jobs 1 does: their descriptors are given back, and nothing found
// ahead outlives a FIFO or terminal log that kept the walk waiting.
#ifndef VARNABY_SUMMARY_SCAN_WORKERS_H_
#define VARNABY_SUMMARY_SCAN_WORKERS_H_

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "records/fixed_field.h"
#include "records/log_reader.h"
#include "records/path_name.h"
#include "summary/scan_log.h"

namespace summary {

// How many logs the workers may have scanned, or be scanning, ahead of the
// walk.
inline constexpr int32_t kScanSlots = 32;
// Each side wakes the other for this many slots at once, not for each: a
// wake-up costs two system calls and a switch of threads.
inline constexpr int32_t kScanBatch = 8;
static_assert(kScanSlots % kScanBatch == 0 && kScanSlots >= 2 * kScanBatch);
// A scanning thread (a worker, or the walk) claims up to this many queued
// logs at once, its share of what waits, and marks them done together: the
// mutex is taken once a run, not twice a log, and two workers seldom meet on
// it.
inline constexpr uint64_t kClaimRun = 4;

class ScanWorkers {
 public:
  // What a slot holds once done.
  struct Slot {
    LogScan scan;  // the log's scan, with its file status in the outcome
    records::PathName path;       // the log's name, resolved by the walk
    bool listed_regular = false;  // the listing shows a regular file
    bool left_to_walk = false;    // the worker did not open the log
    // Left to the walk after the worker found a regular file whose open
    // was refused: the walk opens it as after its own check, with its
    // status `status` when `status_taken`, else (a log the listing showed,
    // not looked at) the status of what it opens.
    bool refused = false;
    bool status_taken = false;
    struct stat status;
    bool done = false;  // guarded by the mutex
  };

  // Starts `count` workers, with the signals a user sends blocked so that
  // they stay the walk's. nullptr when not one thread can be started.
  // Thread: walk.
  static std::unique_ptr<ScanWorkers> start(int32_t count);

  // Stops the workers and waits for them (stop()).
  ~ScanWorkers();
  ScanWorkers(const ScanWorkers&) = delete;
  ScanWorkers& operator=(const ScanWorkers&) = delete;

  // Thread: walk, for every function below.
  // False once stopped.
  bool running() const { return !stopped_; }
  // True when the workers run and a slot is free for one more log.
  bool has_room() const;
  // True when the workers run and a batch of slots is free, or every slot.
  bool worth_queuing() const;
  // Fills the next slot with the log named `name` of listing line `entry`,
  // which shows a regular file when `listed_regular`; the workers see it
  // once published. REQUIRES: has_room()
  void queue(int32_t entry, records::TextPiece name, bool listed_regular);
  // Hands the workers every slot queued since the last call.
  void publish();
  // The listing line of the oldest slot the walk has not taken back; 0
  // for none.
  int32_t oldest_entry() const;
  // Waits until the oldest slot is done, scanning unclaimed slots
  // meanwhile, and returns it: the walk's until give_back_oldest().
  Slot& wait_for_oldest();
  void give_back_oldest();
  // Stops the workers for good, waits for them and gives every slot back
  // unread: the walk scans the rest itself. Safe to call again.
  void stop();

 private:
  explicit ScanWorkers(int32_t count);
  void work(int32_t worker);
  static void scan_slot(Slot& slot, records::LogReader& reader);
  // The tickets a scanning thread claims of `unclaimed` waiting.
  // REQUIRES: mutex_
  uint64_t claim_size(uint64_t unclaimed) const;
  // Claims the next run of tickets, scans them with `reader` and marks
  // them done. REQUIRES: `lock` holds mutex_, and a ticket is unclaimed.
  void scan_claimed(std::unique_lock<std::mutex>& lock,
                    records::LogReader& reader);

  std::vector<std::unique_ptr<Slot>> slots_;
  // Each worker's signal stack, untouched until a fault uses it.
  std::vector<std::unique_ptr<char[]>> signal_stacks_;
  std::vector<std::jthread> threads_;
  // The workers asked for, fixed before the first starts: a worker reads
  // it while later ones are added to threads_.
  const uint64_t count_;
  // What the walk reads the logs it scans itself with (wait_for_oldest).
  records::LogReader walk_reader_;

  mutable std::mutex mutex_;
  std::condition_variable work_queued_;  // an idle worker waits here
  std::condition_variable slot_done_;    // the walk waits here
  // Guarded by mutex_.
  uint64_t queued_ = 0;        // tickets queued by the walk
  uint64_t claimed_ = 0;       // tickets claimed by the workers
  uint64_t done_through_ = 0;  // every ticket before it is done
  uint64_t wake_at_ = 0;       // the walk waits until this ticket is done
  int32_t idle_ = 0;           // workers waiting for a ticket
  bool walk_waits_ = false;
  bool stopping_ = false;
  // The walk's alone.
  uint64_t handed_ = 0;  // tickets queued: queued_ as the walk wrote it
  uint64_t taken_ = 0;   // tickets the walk took back
  // done_through_ as the walk last read it under the mutex: the slots
  // before it need no lock to be taken back.
  uint64_t done_seen_ = 0;
  bool stopped_ = false;
};

}  // namespace summary

#endif  // VARNABY_SUMMARY_SCAN_WORKERS_H_
