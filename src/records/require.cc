#include "records/require.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "frame/report.h"

namespace records {

void requirement_broken(const char* what) {
  // One write, as every report of the program; nothing here allocates.
  static const char kHead[] = ": requirement broken: ";
  static const char kEnd[] = "\n";
  iovec parts[] = {
      {const_cast<char*>(frame::kRunTimeTag.data()), frame::kRunTimeTag.size()},
      {const_cast<char*>(kHead), sizeof kHead - 1},
      {const_cast<char*>(what), std::strlen(what)},
      {const_cast<char*>(kEnd), 1}};
  (void)!::writev(STDERR_FILENO, parts, 4);
  std::abort();
}

}  // namespace records
