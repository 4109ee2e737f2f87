// file_loop - the baselines that varnaby is timed against on many files,
// and the cold page cache for its rounds.
//
//   file_loop read NAMES     opens, reads to the end and closes each file
//   file_loop memchr NAMES   the same, counting line feeds with memchr
//   file_loop parallel NAMES the memchr loop on 8 threads, each taking the
//                            next file: what the disk and the kernel give
//                            with reads in flight
//   file_loop drop NAMES     drops each file's pages from the page cache
//
// NAMES holds the file names, each ended by a NUL. One fixed 128 KiB
// buffer per thread, as varnaby's, serves every read. Prints the number of
// line feeds for memchr and parallel; exits 1 when a file cannot be opened
// or read.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBufferBytes = 128 * 1024;
constexpr int kParallelThreads = 8;

enum class Mode { read, memchr, drop };

bool read_file(int fd, Mode mode, char* buffer,
               unsigned long long& line_feeds) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, kBufferBytes);
    if (n < 0) return false;
    if (n == 0) return true;
    if (mode != Mode::memchr) continue;
    const char* at = buffer;
    const char* const end = buffer + n;
    while (const void* lf =
               std::memchr(at, '\n', static_cast<size_t>(end - at))) {
      ++line_feeds;
      at = static_cast<const char*>(lf) + 1;
    }
  }
}

// The memchr loop over `names` on kParallelThreads threads.
int parallel_memchr(const std::vector<const char*>& names) {
  std::atomic<size_t> next{0};
  std::atomic<unsigned long long> total{0};
  std::atomic<int> status{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kParallelThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<char> buffer(kBufferBytes);
      unsigned long long line_feeds = 0;
      for (size_t i; (i = next.fetch_add(1)) < names.size();) {
        const int fd = ::open(names[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !read_file(fd, Mode::memchr, buffer.data(), line_feeds)) {
          status = 1;
        }
        if (fd >= 0) ::close(fd);
      }
      total += line_feeds;
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::printf("%llu\n", total.load());
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: file_loop read|memchr|parallel|drop NAMES\n");
    return 2;
  }
  const std::string how = argv[1];
  const Mode mode = how == "memchr" ? Mode::memchr
                    : how == "drop" ? Mode::drop
                                    : Mode::read;
  std::ifstream list(argv[2], std::ios::binary);
  const std::string names((std::istreambuf_iterator<char>(list)),
                          std::istreambuf_iterator<char>());
  if (how == "parallel") {
    std::vector<const char*> list_of_names;
    for (size_t at = 0; at < names.size();
         at += std::strlen(names.c_str() + at) + 1) {
      list_of_names.push_back(names.c_str() + at);
    }
    return parallel_memchr(list_of_names);
  }
  static char buffer[kBufferBytes];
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
    } else if (!read_file(fd, mode, buffer, line_feeds)) {
      status = 1;
    }
    ::close(fd);
  }
  if (mode == Mode::memchr) std::printf("%llu\n", line_feeds);
  return status;
}
