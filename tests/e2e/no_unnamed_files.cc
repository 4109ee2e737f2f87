// no_unnamed_files.cc - preloaded into the program by tests: every open
// that asks for an unnamed file (O_TMPFILE) is refused with EOPNOTSUPP, as
// a file system without them refuses it, so that the program's named
// fallback is what runs. Every other open goes on to the C library.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenCall = int (*)(const char*, int, ...);

bool asks_unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

int forward(const char* name, const char* path, int flags, mode_t mode) {
  if (asks_unnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const auto next = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, name));
  return next(path, flags, mode);
}

mode_t mode_of(int flags, va_list arguments) {
  if ((flags & O_CREAT) == 0 && !asks_unnamed(flags)) return 0;
  return static_cast<mode_t>(va_arg(arguments, int));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return forward("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return forward("open64", path, flags, mode);
}

}  // extern "C"
