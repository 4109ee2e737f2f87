#include "records/path_name.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace records {
namespace {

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
  char cwd[kMaxPathBytes + 1];
  // Whatever getcwd gives and bare_name leaves fits, with the slash and NUL.
  static_assert((sizeof cwd - 1) + 1 + kMaxPathBytes + 1 <= kCapacity);
  // Without a working directory (it was removed) the name stays relative,
  // which still opens what the directory listing named.
  if (name.empty() || name.front() != '/') {
    if (::getcwd(cwd, sizeof cwd) != nullptr) {
      size_ = std::strlen(cwd);
      std::memcpy(bytes_, cwd, size_);
      if (size_ == 0 || bytes_[size_ - 1] != '/') bytes_[size_++] = '/';
    }
  }
  if (!name.empty()) std::memcpy(bytes_ + size_, name.data(), name.size());
  size_ += name.size();
  bytes_[size_] = '\0';
  if (name.find('\0') != TextPiece::npos) return Errno(EINVAL);
  return size_ > kMaxPathBytes ? Errno(ENAMETOOLONG) : kSucceeded;
}

}  // namespace records
