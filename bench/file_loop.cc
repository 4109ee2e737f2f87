// file_loop - the baselines that varnaby is timed against on many files,
// and the cold page cache for its rounds.
//
//   file_loop read NAMES     opens, reads to the end and closes each file
//   file_loop memchr NAMES   the same, counting line feeds with memchr
//   file_loop drop NAMES     drops each file's pages from the page cache
//
// NAMES holds the file names, each ended by a NUL. One fixed 128 KiB
// buffer, as varnaby's, serves every read. Prints the number of line feeds
// for memchr; exits 1 when a file cannot be opened or read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

char g_buffer[128 * 1024];

enum class Mode { read, memchr, drop };

bool read_file(int fd, Mode mode, unsigned long long& line_feeds) {
  for (;;) {
    const ssize_t n = ::read(fd, g_buffer, sizeof g_buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    if (mode != Mode::memchr) continue;
    const char* at = g_buffer;
    const char* const end = g_buffer + n;
    while (const void* lf =
               std::memchr(at, '\n', static_cast<size_t>(end - at))) {
      ++line_feeds;
      at = static_cast<const char*>(lf) + 1;
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: file_loop read|memchr|drop NAMES\n");
    return 2;
  }
  const std::string how = argv[1];
  const Mode mode = how == "memchr" ? Mode::memchr
                    : how == "drop" ? Mode::drop
                                    : Mode::read;
  std::ifstream list(argv[2], std::ios::binary);
  const std::string names((std::istreambuf_iterator<char>(list)),
                          std::istreambuf_iterator<char>());
  unsigned long long line_feeds = 0;
  int status = 0;
  for (size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      status = 1;
      continue;
    }
    if (mode == Mode::drop) {
      (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    } else if (!read_file(fd, mode, line_feeds)) {
      status = 1;
    }
    ::close(fd);
  }
  if (mode == Mode::memchr) std::printf("%llu\n", line_feeds);
  return status;
}
