#include "records/path_name.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace records {
namespace {

// The working directory, asked of the system once: the program never
// changes it after the run has started (a directory argument is entered
// before any file is named; with several, each is entered by a child
// process of its own, and the parent names no file), so every log would get
// the same answer.
// Empty when the system has none to give (the directory was removed).
struct WorkingDirectory {
  char bytes[kMaxPathBytes + 1];
  size_t size;
};

const WorkingDirectory& working_directory() {
  static const WorkingDirectory directory = [] {
    WorkingDirectory asked{};
    if (::getcwd(asked.bytes, sizeof asked.bytes) != nullptr) {
      asked.size = std::strlen(asked.bytes);
    }
    return asked;
  }();
  return directory;
}

TextPiece bare_name(TextPiece name) {
  name = name.substr(0, kMaxPathBytes);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) {
    name.remove_suffix(1);
  }
  return name;
}

}  // namespace

Errno PathName::resolve(TextPiece name) {
  name = bare_name(name);
  size_ = 0;
  // Whatever getcwd gives and bare_name leaves fits, with the slash and NUL.
  static_assert(kMaxPathBytes + 1 + kMaxPathBytes + 1 <= kCapacity);
  // Without a working directory (it was removed) the name stays relative,
  // which still opens what the directory listing named.
  if (name.empty() || name.front() != '/') {
    const WorkingDirectory& cwd = working_directory();
    if (cwd.size > 0) {
      size_ = cwd.size;
      std::memcpy(bytes_, cwd.bytes, size_);
      if (bytes_[size_ - 1] != '/') bytes_[size_++] = '/';
    }
  }
  // An empty name keeps the full path, the directory itself.
  name_start_ = name.empty() ? 0 : size_;
  if (!name.empty()) std::memcpy(bytes_ + size_, name.data(), name.size());
  size_ += name.size();
  bytes_[size_] = '\0';
  if (name.find('\0') != TextPiece::npos) return Errno(EINVAL);
  return size_ > kMaxPathBytes ? Errno(ENAMETOOLONG) : kSucceeded;
}

}  // namespace records
