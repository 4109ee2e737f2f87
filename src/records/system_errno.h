// system_errno.h - how a function of the records layer says that it failed.
//
// A function that can fail returns an Errno: 0 when it did its work, or the
// errno of the failure. A refusal of our own gets the errno the system gives
// for the same refusal (a name too long is ENAMETOOLONG). What the function
// produces goes through its out-parameters.
//
// Only the entry points in line_file.h decide what a failure means: a read
// hands it to its caller as ReadStatus::failed; everything else ends the run
// through frame::report_failure().
#ifndef VARNABY_RECORDS_SYSTEM_ERRNO_H_
#define VARNABY_RECORDS_SYSTEM_ERRNO_H_

namespace records {

using Errno = int;

}  // namespace records

#endif  // VARNABY_RECORDS_SYSTEM_ERRNO_H_
