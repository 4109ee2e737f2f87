// report_text.h - matching the text of a report.
#ifndef VARNABY_FRAME_TESTING_REPORT_TEXT_H_
#define VARNABY_FRAME_TESTING_REPORT_TEXT_H_

#include <string>
#include <string_view>

namespace frame {

// An extended regular expression that matches `text` literally.
std::string literal_regex(std::string_view text);

// The first line of `text`, newline included.
std::string first_line(std::string_view text);

}  // namespace frame

#endif  // VARNABY_FRAME_TESTING_REPORT_TEXT_H_
