#include "records/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "records/line_buffer.h"
#include "records/path_name.h"

namespace records {

void read_ahead_file(TextPiece name) {
  // The name as the scan will resolve it, so the same file is read ahead.
  PathName path;
  if (path.resolve(name).failed()) return;
  // Checked before it is opened: opening a FIFO or a device may block or
  // act on the device, and a directory (an empty name names the working
  // one) has nothing to read ahead.
  struct stat st;
  if (::stat(path.system_name(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size == 0) {
    return;
  }
  // Non-blocking all the same, in case the name changed to a FIFO since.
  const int fd =
      ::open(path.system_name(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  // The first buffer is what the first read asks for; the system's own
  // read-ahead follows a longer file from there.
  const auto length =
      std::min(st.st_size, static_cast<off_t>(LineBuffer::kCapacity));
  (void)::posix_fadvise(fd, 0, length, POSIX_FADV_WILLNEED);
  ::close(fd);
}

}  // namespace records
