// row_fields.h - the rows of --csv and --json, taken apart and put together
// as a script would.
#ifndef VARNABY_TESTS_E2E_ROW_FIELDS_H_
#define VARNABY_TESTS_E2E_ROW_FIELDS_H_

#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The rows of --csv as fields: RFC 4180, a quoted field may hold LF.
std::vector<std::vector<std::string>> csv_rows(std::string_view text);

// A JSON string as the rows write it; bytes that are no UTF-8 as U+FFFD.
std::string json_string(std::string_view text);

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_ROW_FIELDS_H_
