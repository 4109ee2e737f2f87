/*
 * Shapes report text for matching. literal_regex puts a backslash before each extended-regex
 * metacharacter, so "a.b(1)" becomes "a\.b\(1\)", and first_line keeps the text up to its first
 * newline.
 */
#include "frame/testing/report_text.h"

namespace frame {

std::string literal_regex(std::string_view text) {
  std::string regex;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
      regex += '\\';
    }
    regex += c;
  }
  return regex;
}

std::string first_line(std::string_view text) {
  const size_t end = text.find('\n');
  return std::string(end == std::string_view::npos ? text
                                                   : text.substr(0, end + 1));
}

}  // namespace frame
