// system_errno.h - how a function of the records layer says that the system
// refused it.
//
// A function that calls the system and can fail returns an Errno: none when
// it did its work, or the errno of the failure. A refusal of our own gets
// the errno the system gives for the same refusal (a name too long is
// ENAMETOOLONG). What the function produces goes through its out-parameters.
//
// Errno is a type of its own, not an int: an ignored Errno does not compile
// ([[nodiscard]] on the class), and it cannot be mixed up with the file
// descriptors that the same functions hand around. A failure that is
// dropped on purpose says so with a cast to void.
//
// Only the entry points in line_file.h decide what a failure means: a read
// hands it to its caller as ReadStatus::failed; everything else ends the run
// through frame::report_failure().
#ifndef VARNABY_RECORDS_SYSTEM_ERRNO_H_
#define VARNABY_RECORDS_SYSTEM_ERRNO_H_

#include <cerrno>

namespace records {

class [[nodiscard]] Errno {
 public:
  // Success.
  constexpr Errno() = default;
  // The failure `value`, an errno such as ENOENT; 0 is success.
  constexpr explicit Errno(int value) : value_(value) {}
  // The failure the last system call left in errno.
  static Errno last() { return Errno(errno); }

  constexpr bool failed() const { return value_ != 0; }
  // The errno itself, for a report or a comparison with an E... constant.
  constexpr int value() const { return value_; }

 private:
  int value_ = 0;
};

inline constexpr Errno kSucceeded{};

// Makes the system call `call` (which returns -1 and sets errno when it
// fails) again for as long as a signal interrupts it.
template <typename Call>
Errno call_retrying(Call call) {
  while (call() == -1) {
    if (errno != EINTR) return Errno::last();
  }
  return kSucceeded;
}

}  // namespace records

#endif  // VARNABY_RECORDS_SYSTEM_ERRNO_H_
