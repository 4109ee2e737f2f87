// error_table.h - the numbered failures the program can end with.
//
// Every failure has one number, one severity and one message template. The
// templates of file operations end in ", unit %d, file %s".
#ifndef VARNABY_FRAME_ERROR_TABLE_H_
#define VARNABY_FRAME_ERROR_TABLE_H_

#include <cstdint>

namespace frame {

enum class ErrorNumber : int32_t {
  access_denied = 9,
  backspace_error = 23,
  end_of_file_during_read = 24,
  close_error = 28,
  file_not_found = 29,
  open_failure = 30,
  write_error = 38,
  insufficient_memory = 41,
  no_such_device = 42,
  file_name_error = 43,
  write_to_readonly = 47,
  list_directed_syntax = 59,
  input_conversion = 64,
  interrupted = 69,
  integer_overflow = 70,
  integer_divide_by_zero = 71,
  abort_trap = 76,
  killed = 78,
  quit = 79,
  cannot_stat = 108,
  illegal_instruction = 168,
  segmentation_fault = 174,
  too_many_open_files = 603,
};

enum class Severity : int32_t { none = 0, info, warning, error, severe };

struct ErrorMessage {
  ErrorNumber number;
  Severity severity;
  const char* text;  // printf-style template, copied verbatim
};

// The table entry for `number`; nullptr when the table has none.
const ErrorMessage* find_error_message(ErrorNumber number);

// The number a failed open(2) with `sys_errno` is reported under.
ErrorNumber error_for_open(int sys_errno);

}  // namespace frame

#endif  // VARNABY_FRAME_ERROR_TABLE_H_
