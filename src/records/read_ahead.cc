#include "records/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "records/line_buffer.h"
#include "records/path_name.h"

namespace records {

void read_ahead_file(TextPiece name) {
  name = trim_text(name);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  if (name.empty() || name.size() > kMaxPathBytes ||
      name.find('\0') != TextPiece::npos) {
    return;
  }
  char path[kMaxPathBytes + 1];
  std::memcpy(path, name.data(), name.size());
  path[name.size()] = '\0';
  // Checked before it is opened: opening a FIFO or a device may block or
  // act on the device, and a directory has nothing to read ahead.
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return;
  }
  // Non-blocking all the same, in case the name changed to a FIFO since.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  // The first buffer is what the first read asks for; the system's own
  // read-ahead follows a longer file from there.
  const auto length =
      std::min(st.st_size, static_cast<off_t>(LineBuffer::kCapacity));
  (void)::posix_fadvise(fd, 0, length, POSIX_FADV_WILLNEED);
  ::close(fd);
}

}  // namespace records
