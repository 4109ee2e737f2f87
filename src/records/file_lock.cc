/*
 * Takes an exclusive flock on a descriptor, trying without blocking first so a note line is
 * written only when the lock must be waited for.
 */
#include "records/file_lock.h"

#include <sys/file.h>

#include "records/note_line.h"

namespace records {

Errno lock_exclusively(int fd, TextPiece waiting_note) {
  const Errno at_once =
      call_retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
  // Success or any error other than EWOULDBLOCK returns at once, without the note.
  if (at_once.value() != EWOULDBLOCK) return at_once;
  write_note_line({waiting_note});
  return call_retrying([&] { return ::flock(fd, LOCK_EX); });
}

bool keeps_no_locks(Errno err) {
  const int e = err.value();
  return e == ENOLCK || e == EOPNOTSUPP || e == EINVAL;
}

}  // namespace records
