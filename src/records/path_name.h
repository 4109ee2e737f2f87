// path_name.h - a file name resolved to the full path it is opened under.
#ifndef VARNABY_RECORDS_PATH_NAME_H_
#define VARNABY_RECORDS_PATH_NAME_H_

#include <cstddef>

#include "records/fixed_field.h"
#include "records/system_errno.h"

namespace records {

// The longest name and the longest full path the program accepts.
inline constexpr size_t kMaxPathBytes = 4096;

class PathName {
 public:
  // Takes at most the first kMaxPathBytes of `name`, drops its leading
  // blanks and its trailing blanks and NULs, and puts the working directory
  // in front of a relative name. The working directory is asked of the
  // system once per process, at the first relative name: the program never
  // changes it after that. Thread: walk only (the working directory is
  // asked on the first call). Fails with ENAMETOOLONG when the path is
  // longer than kMaxPathBytes, and with EINVAL when the name holds a NUL
  // (the system would see a shorter name). The path is kept on failure too,
  // so that a report can show it.
  Errno resolve(TextPiece name);

  // These three: any thread that reads the object while nobody changes it
  // (the read-ahead reads the names the walk handed it).
  // The full path, as reports show it.
  const char* c_str() const { return bytes_; }
  TextPiece piece() const { return {bytes_, size_}; }
  // What the system is given: the name as resolve() kept it, relative to
  // the working directory, which names the same file as the full path, and
  // still does when the directory is renamed while the run goes on.
  const char* system_name() const { return bytes_ + name_start_; }

 private:
  // A working directory and a name of kMaxPathBytes each, a slash and NUL.
  static constexpr size_t kCapacity = kMaxPathBytes + 1 + kMaxPathBytes + 1;
  char bytes_[kCapacity] = {};
  size_t size_ = 0;
  size_t name_start_ = 0;  // where the name begins in bytes_
};

}  // namespace records

#endif  // VARNABY_RECORDS_PATH_NAME_H_
