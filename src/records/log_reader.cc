/*
 * Gives a scanning worker one log file of its own: the constructor allocates and zeroes a buffer
 * and attaches it to the LineFile, either open method checks and opens a regular file and then
 * starts it through start_line_file, and close() or the destructor releases the descriptor.
 * Records are read through line_reading.h on file().
 */
#include "records/log_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "records/line_file_opening.h"

namespace records {

LogReader::LogReader(int32_t channel)
    : storage_(new char[LineBuffer::kCapacity]) {
  // Touched once up front, as the channels' buffers are, so that the
  // memory in use is the same whether the logs are short or long.
  std::memset(storage_.get(), 0, LineBuffer::kCapacity);
  file_.channel = channel;
  file_.buffer.attach(storage_.get());
}

LogReader::~LogReader() {
  if (file_.open) (void)close();
}

LogReader::Opening LogReader::open_regular(const PathName& path,
                                           struct stat& status) {
  if (call_retrying([&] {
        return ::stat(path.system_name(), &status);
      }).failed() ||
      !S_ISREG(status.st_mode)) {
    return Opening::not_regular;
  }
  bool read_only = false;
  bool refused = false;
  struct stat opened;
  const int fd = open_regular_as_looked_at(path.system_name(), status, opened,
                                           read_only, refused);
  // A set `refused` means the open was refused; otherwise what was opened was not the file the
  // status described.
  if (fd < 0) return refused ? Opening::open_failed : Opening::not_the_file;
  // The caller gets the opened descriptor's status, not the name's earlier one.
  status = opened;
  start_line_file(file_, fd, read_only, status);
  return Opening::opened;
}

LogReader::Opening LogReader::open_listed_regular(const PathName& path,
                                                  struct stat& status) {
  bool read_only = false;
  bool refused = false;
  const int fd = records::open_listed_regular(path.system_name(), status,
                                              read_only, refused);
  if (fd < 0)
    return refused ? Opening::refused_as_listed : Opening::not_regular;
  start_line_file(file_, fd, read_only, status);
  return Opening::opened;
}

Errno LogReader::close() {
  // Cleared first, so the destructor never closes the descriptor again after a failed close.
  file_.open = false;
  // An interrupted close is counted as succeeded.
  if (::close(file_.fd) != 0 && errno != EINTR) return Errno::last();
  return kSucceeded;
}

}  // namespace records
