// The writing half of line_file.h: one system write per record.
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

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

// Writes the `count` parts and a line feed as one record.
// REQUIRES: count < kMaxParts
Errno emit_record(LineFile& file, iovec* parts, size_t count) {
  static char line_feed = kLineFeed;
  parts[count++] = {&line_feed, 1};
  int64_t size = 0;
  for (size_t i = 0; i < count; ++i) {
    size += static_cast<int64_t>(parts[i].iov_len);
  }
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

}  // namespace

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
  iovec parts[kMaxParts];
  size_t count = 0;
  const auto end_record = [&] {
    if (const Errno err = emit_record(*file, parts, count); err.failed()) {
      fail(ErrorNumber::write_error, *file, err);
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
