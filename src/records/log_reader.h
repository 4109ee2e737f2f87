// log_reader.h - a log read by a thread of its own, outside the channels.
//
// A scanning worker reads its logs through one LogReader: a descriptor and
// a buffer of its own, read as a channel is (line_reading.h), so the
// records it sees are those the walk would see.
//
// Thread: the one that owns the object.
#ifndef VARNABY_RECORDS_LOG_READER_H_
#define VARNABY_RECORDS_LOG_READER_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "records/fixed_field.h"
#include "records/line_reading.h"
#include "records/system_errno.h"

namespace records {

class LogReader {
 public:
  // Reports name the log as the channel `channel` would.
  explicit LogReader(int32_t channel);
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  enum class Opening {
    opened,        // open, and `status` is the opened file's
    not_regular,   // no status, or not a regular file
    open_failed,   // a regular file (`status` its name's) that was refused
    not_the_file,  // what was opened is not the file looked at
    // A file the listing showed, whose open was refused with its name in
    // place (open_listed_regular()); no status was taken.
    refused_as_listed,
  };

  // Opens the log at `path` (resolved by the walk) when it is a regular
  // file, as the read-ahead does: its status first, an open that cannot
  // block, then the status of what was opened, which must be that very
  // file. Anything but `opened` leaves nothing open; the walk then meets
  // the name itself.
  Opening open_regular(const PathName& path, struct stat& status);

  // As open_regular(), for a log that the listing shows as a regular file:
  // the open first, then the status of what was opened, which must be a
  // regular file (open_listed_regular()).
  Opening open_listed_regular(const PathName& path, struct stat& status);

  // The open log, to read with line_reading.h.
  LineFile& file() { return file_; }

  // Closes the log; the close's failure, if any.
  [[nodiscard]] Errno close();

 private:
  std::unique_ptr<char[]> storage_;
  LineFile file_;
};

}  // namespace records

#endif  // VARNABY_RECORDS_LOG_READER_H_
