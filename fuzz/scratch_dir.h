// scratch_dir.h - the one scratch directory of a fuzzing process.
//
// Made on first use with the tests' own helper (scratch_files.h) and
// removed when the process exits. Without it no input could be tried, so a
// failure here aborts.
#ifndef VARNABY_FUZZ_SCRATCH_DIR_H_
#define VARNABY_FUZZ_SCRATCH_DIR_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "records/testing/scratch_files.h"

namespace fuzzing {

// The directory, absolute; made on first call.
inline const std::string& scratch_dir() {
  // Never destroyed: the exit handler below still needs it after the
  // statics are gone.
  static const std::string* const dir = [] {
    auto* made = new std::string(records::make_scratch_dir("varnaby_fuzz"));
    if (made->empty()) {
      std::perror("mkdtemp");
      std::abort();
    }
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
  if (!records::write_whole_file(path, bytes)) {
    std::perror(path.c_str());
    std::abort();
  }
}

}  // namespace fuzzing

#endif  // VARNABY_FUZZ_SCRATCH_DIR_H_
