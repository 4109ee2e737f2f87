// The writing half of line_file.h: one system write per record, or per
// buffer of records held back.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame/error_table.h"
#include "records/channel_table.h"
#include "records/line_file.h"
#include "records/record_format.h"
#include "records/require.h"

namespace records {
namespace {

using frame::ErrorNumber;

// ftruncate, repeated when a signal interrupts it.
Errno truncate_retrying(int fd, int64_t size) {
  return call_retrying([&] { return ::ftruncate(fd, size); });
}

// Every piece of one record and its line feed.
constexpr size_t kMaxParts = kMaxRecordItems + 1;

// The records held back (hold_back_records): 150 000 records of log.res
// cost 150 000 writes, as many as the logs' own reads. Global, as the
// channel table: a report writes them first, from report_failure().
struct HeldRecords {
  static constexpr size_t kCapacity = 64 * 1024;
  LineFile* file = nullptr;  // the channel's file; nullptr for none
  size_t size = 0;
  char bytes[kCapacity];
};
HeldRecords g_held;

// Writes the `count` parts to `file` as records already composed, `size`
// bytes in all, cutting a record left part-way.
Errno emit_parts(LineFile& file, iovec* parts, size_t count, int64_t size) {
  const Errno err = write_vectored(file.fd, parts, static_cast<int>(count));
  if (err.failed()) {
    // A record cut off part-way (a full disk, the file-size limit) must not
    // stay behind the records already written.
    if (file.seekable) (void)truncate_retrying(file.fd, file.written);
    return err;
  }
  file.written += size;
  if (!file.truncate_pending) return kSucceeded;
  file.truncate_pending = false;
  // Writing starts at offset 0 and goes straight on, so the end of this
  // record is where the old content must be cut off.
  const Errno cut = truncate_retrying(file.fd, file.written);
  return cut.value() == EINVAL ? kSucceeded : cut;
}

[[noreturn]] void fail_write(LineFile& file, Errno err) {
  fail(ErrorNumber::write_error, file, err);
}

// Writes the `count` parts and a line feed as one record, or holds it back
// with the records before it. REQUIRES: count < kMaxParts
Errno emit_record(LineFile& file, iovec* parts, size_t count) {
  static char line_feed = kLineFeed;
  parts[count++] = {&line_feed, 1};
  int64_t size = 0;
  for (size_t i = 0; i < count; ++i) {
    size += static_cast<int64_t>(parts[i].iov_len);
  }
  if (&file != g_held.file) return emit_parts(file, parts, count, size);
  if (g_held.size + static_cast<size_t>(size) > HeldRecords::kCapacity) {
    write_held_records();
    // A record longer than the buffer goes as it came.
    if (static_cast<size_t>(size) > HeldRecords::kCapacity) {
      return emit_parts(file, parts, count, size);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(g_held.bytes + g_held.size, parts[i].iov_base,
                parts[i].iov_len);
    g_held.size += parts[i].iov_len;
  }
  return kSucceeded;
}

}  // namespace

void hold_back_records(int32_t channel) {
  LineFile* const file = find_open(channel);
  require(file != nullptr && g_held.file == nullptr,
          "records are held back on one open channel");
  g_held.file = file;
  g_held.size = 0;
}

void write_held_records() {
  if (g_held.size == 0) return;
  LineFile& file = *g_held.file;
  iovec all = {g_held.bytes, g_held.size};
  const auto size = static_cast<int64_t>(g_held.size);
  // Empty first: a failure reports, and the report would write them again.
  g_held.size = 0;
  if (const Errno err = emit_parts(file, &all, 1, size); err.failed()) {
    fail_write(file, err);
  }
}

void release_held_records(const LineFile& file, bool write) {
  if (&file != g_held.file) return;
  if (write) write_held_records();
  g_held.file = nullptr;
  g_held.size = 0;
}

namespace detail {

void write_items(int32_t channel, std::span<const OutputItem> items) {
  require(items.size() <= kMaxRecordItems,
          "a record list fits the parts of one write");
  LineFile* const file = find_open(channel);
  // A record for a closed channel would be lost without a word.
  require(file != nullptr, "a record is written to an open channel");
  if (file->read_only) {
    fail(ErrorNumber::write_to_readonly, *file, kSucceeded);
  }
  if (file->discards) return;
  // Whatever goes elsewhere follows the records held back.
  if (file != g_held.file) write_held_records();
  iovec parts[kMaxParts];
  size_t count = 0;
  const auto end_record = [&] {
    if (const Errno err = emit_record(*file, parts, count); err.failed()) {
      fail_write(*file, err);
    }
    count = 0;
  };
  for (const OutputItem& item : items) {
    if (item.record_break) {
      end_record();
    } else if (!item.text.empty()) {
      parts[count++] = {const_cast<char*>(item.text.data()), item.text.size()};
    }
  }
  end_record();
}

}  // namespace detail
}  // namespace records
