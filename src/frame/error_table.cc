/*
 * Pairs each ErrorNumber with its severity and printf-style message, and turns the errno of a
 * failed open into an ErrorNumber. find_error_message looks a number up in one constant table by
 * binary search, and error_for_open picks a number by switching on the errno.
 */
#include "frame/error_table.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace frame {
namespace {

// Entries stand in ascending ErrorNumber order. A message with "%d" and "%s" takes a unit and a
// file name, segmentation_fault takes only "%s", and the rest take no arguments. A number left out
// of the table has no message.
constexpr ErrorMessage kErrorMessages[] = {
    {ErrorNumber::access_denied, Severity::severe,
     "permission to access file denied, unit %d, file %s"},
    {ErrorNumber::backspace_error, Severity::severe,
     "BACKSPACE error, unit %d, file %s"},
    {ErrorNumber::end_of_file_during_read, Severity::severe,
     "end-of-file during read, unit %d, file %s"},
    {ErrorNumber::close_error, Severity::severe,
     "CLOSE error, unit %d, file %s"},
    {ErrorNumber::file_not_found, Severity::severe,
     "file not found, unit %d, file %s"},
    {ErrorNumber::open_failure, Severity::severe,
     "open failure, unit %d, file %s"},
    {ErrorNumber::write_error, Severity::severe,
     "error during write, unit %d, file %s"},
    {ErrorNumber::insufficient_memory, Severity::severe,
     "insufficient virtual memory"},
    {ErrorNumber::no_such_device, Severity::severe,
     "no such device, unit %d, file %s"},
    {ErrorNumber::file_name_error, Severity::severe,
     "file name specification error, unit %d, file %s"},
    {ErrorNumber::write_to_readonly, Severity::severe,
     "write to READONLY file, unit %d, file %s"},
    {ErrorNumber::list_directed_syntax, Severity::severe,
     "list-directed I/O syntax error, unit %d, file %s"},
    {ErrorNumber::input_conversion, Severity::severe,
     "input conversion error, unit %d, file %s"},
    {ErrorNumber::interrupted, Severity::error, "process interrupted (SIGINT)"},
    {ErrorNumber::integer_overflow, Severity::severe, "integer overflow"},
    {ErrorNumber::integer_divide_by_zero, Severity::severe,
     "integer divide by zero"},
    {ErrorNumber::abort_trap, Severity::error, "Abort trap signal"},
    {ErrorNumber::killed, Severity::error, "process killed (SIGTERM)"},
    {ErrorNumber::quit, Severity::error, "process quit (SIGQUIT)"},
    {ErrorNumber::cannot_stat, Severity::severe,
     "cannot stat file, unit %d, file %s"},
    {ErrorNumber::illegal_instruction, Severity::severe,
     "Program Exception - illegal instruction"},
    {ErrorNumber::segmentation_fault, Severity::severe, "SIGSEGV, %s"},
    {ErrorNumber::too_many_open_files, Severity::severe, "too many open files"},
};

// The projection compares entries by number alone, so an entry out of order fails the build
// instead of making later lookups miss.
static_assert(std::ranges::is_sorted(kErrorMessages, {}, &ErrorMessage::number),
              "keep kErrorMessages sorted: lookup is a binary search");

}  // namespace

const ErrorMessage* find_error_message(ErrorNumber number) {
  // lower_bound gives the first entry whose number is not less than the one sought, or the end of
  // the table.
  const auto* it = std::ranges::lower_bound(kErrorMessages, number, {},
                                            &ErrorMessage::number);
  // A number that falls between two entries lands on the next larger one, and one past the last
  // lands on the end; both give nullptr. A found pointer points into the static table and stays
  // valid for the whole run.
  if (it == std::end(kErrorMessages) || it->number != number) return nullptr;
  return it;
}

ErrorNumber error_for_open(int sys_errno) {
  switch (sys_errno) {
    case ENOENT:
      return ErrorNumber::file_not_found;
    case ENXIO:
      return ErrorNumber::no_such_device;
    case EACCES:
    case EROFS:
      return ErrorNumber::access_denied;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ErrorNumber::file_name_error;
    case EMFILE:
      return ErrorNumber::too_many_open_files;
    // Any errno not listed above, zero included, gives open_failure.
    default:  // EPERM, EISDIR, ENFILE, ...
      return ErrorNumber::open_failure;
  }
}

}  // namespace frame
