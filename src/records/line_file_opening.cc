#include "records/line_file_opening.h"

#include <fcntl.h>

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

}  // namespace records
