// scratch_files.h - a private scratch directory and whole files in it, for
// the line-file tests and the fuzz targets.
//
// Both hand real files to the program's own code, so that their bytes go
// the same road a log does. Header only: the fuzz targets use it too, and
// they are built without the test libraries.
//
// The directory lies in memory (/dev/shm) unless TMPDIR names another
// place: on a disk file system, rewriting a file for every fuzz input waits
// for the disk, which cuts the inputs tried in a second a hundredfold. A
// memfd would spare the file system altogether, but it has no link, and the
// line files rightly take a file without one for unseekable: every step
// back would fail.
#ifndef VARNABY_RECORDS_TESTING_SCRATCH_FILES_H_
#define VARNABY_RECORDS_TESTING_SCRATCH_FILES_H_

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace records {

// Where scratch directories are made: TMPDIR when set, else /dev/shm when
// it is a memory file system, else the system's temporary directory.
inline std::filesystem::path scratch_parent() {
  constexpr const char* kMemory = "/dev/shm";
  struct statfs memory;
  if (std::getenv("TMPDIR") == nullptr && ::statfs(kMemory, &memory) == 0 &&
      memory.f_type == TMPFS_MAGIC && ::access(kMemory, W_OK) == 0) {
    return kMemory;
  }
  return std::filesystem::temp_directory_path();
}

// A fresh directory of its own in `parent`, absolute, named after
// `prefix`; empty when it cannot be made. The caller removes it.
inline std::string make_scratch_dir(
    std::string_view prefix,
    const std::filesystem::path& parent = scratch_parent()) {
  std::string pattern = (parent / (std::string(prefix) + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The lowest free descriptor: what the next open gets. The same before and
// after shows that nothing was left open.
inline int lowest_free_descriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

// Replaces the file's content by exactly `bytes`; false on any failure.
inline bool write_whole_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ::close(fd) == 0 && bytes.empty();
}

// The file's whole content; empty when it cannot be read.
inline std::string read_whole_file(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace records

#endif  // VARNABY_RECORDS_TESTING_SCRATCH_FILES_H_
