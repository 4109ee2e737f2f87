// file_lock.h - one run at a time: an exclusive lock on an open file or
// directory, waited for with a note.
#ifndef VARNABY_RECORDS_FILE_LOCK_H_
#define VARNABY_RECORDS_FILE_LOCK_H_

#include "records/fixed_field.h"
#include "records/system_errno.h"

namespace records {

// Locks `fd` exclusively (flock), held until it is closed. When another
// process holds the lock, `waiting_note` goes to standard error as one
// line first, and the call waits for it. Interrupted calls are repeated.
Errno lock_exclusively(int fd, TextPiece waiting_note);

// True for the refusals of a file system that keeps no locks (some
// network file systems), under which a run goes on unlocked.
bool keeps_no_locks(Errno err);

}  // namespace records

#endif  // VARNABY_RECORDS_FILE_LOCK_H_
