#include "records/note_line.h"

#include <sys/uio.h>
#include <unistd.h>

#include "records/line_buffer.h"
#include "records/line_file.h"
#include "records/require.h"

namespace records {
namespace {

void write_parts(std::initializer_list<TextPiece> head,
                 std::initializer_list<TextPiece> parts) {
  require(head.size() + parts.size() <= kMostNoteParts,
          "a note has at most 12 parts");
  iovec vector[kMostNoteParts + 1];
  int count = 0;
  for (const std::initializer_list<TextPiece>& list : {head, parts}) {
    for (const TextPiece part : list) {
      vector[count++] = {const_cast<char*>(part.data()), part.size()};
    }
  }
  vector[count++] = {const_cast<char*>("\n"), 1};
  // After the records held back: a failed write of theirs comes first.
  write_held_records();
  // Only informs: the run goes on as it would have without it.
  (void)write_vectored(STDERR_FILENO, vector, count);
}

}  // namespace

void write_note_line(std::initializer_list<TextPiece> parts) {
  write_parts({}, parts);
}

void write_directory_note(TextPiece directory,
                          std::initializer_list<TextPiece> parts) {
  if (directory.empty()) {
    write_parts({"varnaby: "}, parts);
  } else {
    write_parts({"varnaby: ", directory, ": "}, parts);
  }
}

}  // namespace records
