// scratch_dir.h - a private temporary directory for one fuzzing process.
//
// The targets write each input to a file and hand its path to the program's
// own code, so that the input goes the same road a real file does. The
// directory is made once per process and removed when the process exits.
//
// It lies in memory (/dev/shm) unless TMPDIR names another place: on a disk
// file system, rewriting a file for every input waits for the disk, which
// cuts the inputs tried in a second a hundredfold. A memfd would spare the
// file system altogether, but it has no link, and the line files rightly
// take a file without one for unseekable: every step back would fail.
#ifndef VARNABY_FUZZ_SCRATCH_DIR_H_
#define VARNABY_FUZZ_SCRATCH_DIR_H_

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzzing {

// Where the scratch directory is made: TMPDIR when set, else /dev/shm when it
// is a memory file system, else the system's temporary directory.
inline std::filesystem::path scratch_parent() {
  constexpr const char* kMemory = "/dev/shm";
  struct statfs memory;
  if (std::getenv("TMPDIR") == nullptr && ::statfs(kMemory, &memory) == 0 &&
      memory.f_type == TMPFS_MAGIC && ::access(kMemory, W_OK) == 0) {
    return kMemory;
  }
  return std::filesystem::temp_directory_path();
}

// The directory, absolute; made on first call. Aborts when it cannot be
// made: without it no input could be tried.
inline const std::string& scratch_dir() {
  // Never destroyed: the exit handler below still needs it after the
  // statics are gone.
  static const std::string* const dir = [] {
    std::string pattern = (scratch_parent() / "varnaby_fuzz.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(), ignored);
    });
    return made;
  }();
  return *dir;
}

inline std::string scratch_path(std::string_view name) {
  return scratch_dir() + "/" + std::string(name);
}

// Replaces the file's content by `bytes`. Aborts on failure: a short file
// would make every later check meaningless.
inline void write_whole_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace fuzzing

#endif  // VARNABY_FUZZ_SCRATCH_DIR_H_
