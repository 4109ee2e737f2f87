#include "records/line_file_opening.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace records {
namespace {

bool is_permission_refusal(Errno err) {
  const int e = err.value();
  return e == EACCES || e == EROFS || e == EPERM;
}

}  // namespace

Errno open_retrying(const char* path, int flags, int& fd) {
  return call_retrying([&] { return fd = ::open(path, flags, 0666); });
}

Errno open_as_line_file(const char* name, bool fifo, int extra, int& fd,
                        bool& read_only) {
  const int access = fifo ? O_RDONLY : O_RDWR;
  Errno err = open_retrying(name, access | O_CLOEXEC | O_NOCTTY | extra, fd);
  read_only = false;
  if (err.failed() && !fifo && is_permission_refusal(err)) {
    err = open_retrying(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | extra, fd);
    read_only = !err.failed();
  }
  return err;
}

int open_regular_as_looked_at(const char* name, const struct stat& looked_at,
                              struct stat& opened, bool& read_only,
                              bool& refused) {
  int fd = -1;
  refused = open_as_line_file(name, /*fifo=*/false, O_NONBLOCK, fd, read_only)
                .failed();
  if (refused) return -1;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != looked_at.st_dev || opened.st_ino != looked_at.st_ino) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace records
