/*
 * Opens line files for the walk and the read-ahead: for reading and writing first, then for
 * reading only when that open is refused for permission, keeping what the first try met. The
 * regular-file openers add a non-blocking open and an fstat of the descriptor, and close anything
 * that is not regular. One also requires the very file a prior stat saw; the other tells a refusal
 * apart from a name that leads nowhere.
 */
#include "records/line_file_opening.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace records {
namespace {

bool is_permission_refusal(Errno err) {
  const int e = err.value();
  // EROFS and EPERM count as refusals too, so a file on a read-only mount is still opened for
  // reading.
  return e == EACCES || e == EROFS || e == EPERM;
}

}  // namespace

Errno open_retrying(const char* path, int flags, int& fd) {
  return call_retrying([&] { return fd = ::open(path, flags, 0666); });
}

Errno open_as_line_file(const char* name, bool fifo, int extra, int& fd,
                        bool& read_only) {
  Errno first;
  return open_as_line_file(name, fifo, extra, fd, read_only, first);
}

Errno open_as_line_file(const char* name, bool fifo, int extra, int& fd,
                        bool& read_only, Errno& first) {
  const int access = fifo ? O_RDONLY : O_RDWR;
  Errno err = open_retrying(name, access | O_CLOEXEC | O_NOCTTY | extra, fd);
  first = err;
  read_only = false;
  // A FIFO is already opened for reading only, so it gets no second try.
  if (err.failed() && !fifo && is_permission_refusal(err)) {
    err = open_retrying(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | extra, fd);
    read_only = !err.failed();
  }
  return err;
}

namespace {

// Opens `name` as a line file without blocking and asks the descriptor its
// status; -1 when the open failed (`first`: what the first open met), or
// when what was opened is no regular file, then closed.
int open_if_regular_when_opened(const char* name, struct stat& opened,
                                bool& read_only, Errno& first) {
  int fd = -1;
  if (open_as_line_file(name, /*fifo=*/false, O_NONBLOCK, fd, read_only, first)
          .failed()) {
    return -1;
  }
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int open_regular_as_looked_at(const char* name, const struct stat& looked_at,
                              struct stat& opened, bool& read_only,
                              bool& refused) {
  Errno first;
  const int fd = open_if_regular_when_opened(name, opened, read_only, first);
  // True only when both opens failed; a refusal that the read-only retry got past leaves fd at 0
  // or above and refused false.
  refused = first.failed() && fd < 0;
  if (fd >= 0 && (opened.st_dev != looked_at.st_dev ||
                  opened.st_ino != looked_at.st_ino)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int open_listed_regular(const char* name, struct stat& opened, bool& read_only,
                        bool& refused) {
  Errno first;
  const int fd = open_if_regular_when_opened(name, opened, read_only, first);
  const int e = first.value();
  // These four mean the name leads to no file, so they are not counted as refusals.
  refused = fd < 0 && first.failed() && e != ENOENT && e != ENOTDIR &&
            e != ELOOP && e != ENAMETOOLONG;
  return fd;
}

}  // namespace records
