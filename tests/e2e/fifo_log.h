// fifo_log.h - a log that is a FIFO, held open by the test.
#ifndef VARNABY_TESTS_E2E_FIFO_LOG_H_
#define VARNABY_TESTS_E2E_FIFO_LOG_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

namespace e2e {

namespace fs = std::filesystem;

// A FIFO log that the test holds open for reading and writing: opening it
// never blocks, and the pipe keeps what was written until the program has
// read it. Letting go is the writer's close, which the program reads as the
// end of the log once it holds the FIFO itself.
class FifoLog {
 public:
  explicit FifoLog(const fs::path& path) : path_(path) {
    // A FIFO already there (the same log held again) is taken as it is.
    if (mkfifo(path.c_str(), 0666) != 0 && !is_fifo(path)) return;
    chmod(path.c_str(), 0666);  // whatever the umask: uid 65534 opens it too
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  FifoLog(const FifoLog&) = delete;
  FifoLog& operator=(const FifoLog&) = delete;
  ~FifoLog() { let_go(); }

  bool ready() const { return fd_ >= 0; }
  const fs::path& path() const { return path_; }

  // The logs here are far smaller than a pipe's capacity: never blocks.
  bool write_log(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  void let_go() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  static bool is_fifo(const fs::path& path) {
    struct stat st;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 &&
           S_ISFIFO(st.st_mode);
  }

  fs::path path_;
  int fd_ = -1;
};

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_FIFO_LOG_H_
