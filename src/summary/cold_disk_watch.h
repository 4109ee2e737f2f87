// cold_disk_watch.h - when the scanning workers give way to the read-ahead.
//
// On a cold disk the read-ahead alone keeps the most reads in flight: its
// requests for the coming logs' bytes go to the disk in batches, and
// workers beside it only add switching between threads (150 000 cold logs
// on 2 processors: 1.2 times the time of the walk without them). So a disk
// that keeps reads waiting pauses the workers, and the walk goes on as with
// --jobs 1. A single wait does not: a read may wait for a page that the
// cache let go now and then, where on a cold disk nearly every log's first
// read waits. The pause ends after some lines, for the cold part of a
// directory may end: a page cache that lets go of logs lets go of runs of
// them, those written together. A pause that the disk ends again at once is
// twice as long as the last.
#ifndef VARNABY_SUMMARY_COLD_DISK_WATCH_H_
#define VARNABY_SUMMARY_COLD_DISK_WATCH_H_

#include <cstdint>

namespace summary {

// Thread: walk only. Lines are listing lines; `waits` counts the reads
// that waited for the disk so far (records::reads_waited_for()).
class ColdDiskWatch {
 public:
  // Examined lines in a stretch; reads waited for half of them on a cold
  // disk.
  static constexpr int32_t kStretch = 32;
  // The lines a pause lasts: 1 024 at first, at most 16 384; on 150 000
  // cold logs the workers then start again 13 times, each for a stretch.
  static constexpr int32_t kShortestPause = 1024;
  static constexpr int32_t kLongestPause = 16 * kShortestPause;
  // A disk found cold within this many stretches of the workers' start
  // ends the pause "at once".
  static constexpr int32_t kQuickStretches = 8;

  // The walk starts at `first_line`, the workers with it.
  ColdDiskWatch(int32_t first_line, int64_t waits);

  // True once reads waited for at least half of a stretch of examined
  // lines, at `line`.
  bool disk_is_cold(int32_t line, int64_t waits);

  // The workers pause at `line`.
  void pause_at(int32_t line);

  // True when the pause is over at `line`.
  bool pause_is_over(int32_t line) const { return line >= resume_at_; }

  // The workers start again at `line`.
  void resume_at(int32_t line, int64_t waits);

 private:
  int32_t stretch_start_;
  int64_t waits_at_start_;
  int32_t started_at_;  // the line of the workers' last start
  int32_t resume_at_ = 0;
  int32_t pause_ = kShortestPause / 2;
};

}  // namespace summary

#endif  // VARNABY_SUMMARY_COLD_DISK_WATCH_H_
