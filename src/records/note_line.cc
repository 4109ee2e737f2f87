#include "records/note_line.h"

#include <sys/uio.h>
#include <unistd.h>

#include "records/line_buffer.h"
#include "records/require.h"

namespace records {

void write_note_line(std::initializer_list<TextPiece> parts) {
  require(parts.size() <= kMostNoteParts,
          "a note has at most kMostNoteParts parts");
  iovec vector[kMostNoteParts + 1];
  int count = 0;
  for (const TextPiece part : parts) {
    vector[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  vector[count++] = {const_cast<char*>("\n"), 1};
  // Only informs: the run goes on as it would have without it.
  (void)write_vectored(STDERR_FILENO, vector, count);
}

}  // namespace records
