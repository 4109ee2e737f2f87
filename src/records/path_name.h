// path_name.h - a file name resolved to the full path it is opened under.
#ifndef VARNABY_RECORDS_PATH_NAME_H_
#define VARNABY_RECORDS_PATH_NAME_H_

#include <cstddef>

#include "records/fixed_field.h"

namespace records {

// The longest name and the longest full path the program accepts.
inline constexpr size_t kMaxPathBytes = 4096;

enum class PathStatus { ok, too_long, embedded_nul };

class PathName {
 public:
  // Takes at most the first kMaxPathBytes of `name`, drops its leading
  // blanks and its trailing blanks and NULs, and puts the working directory
  // in front of a relative name. The path is kept even when the status is
  // not ok, so that a failure can show it.
  PathStatus resolve(TextPiece name);

  const char* c_str() const { return bytes_; }
  TextPiece piece() const { return {bytes_, size_}; }

 private:
  // A working directory and a name of kMaxPathBytes each, a slash and NUL.
  char bytes_[2 * kMaxPathBytes + 2] = {};
  size_t size_ = 0;
};

}  // namespace records

#endif  // VARNABY_RECORDS_PATH_NAME_H_
