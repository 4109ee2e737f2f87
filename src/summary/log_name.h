// log_name.h - where the log's name stands in a line of the listing.
#ifndef VARNABY_SUMMARY_LOG_NAME_H_
#define VARNABY_SUMMARY_LOG_NAME_H_

#include <cstdint>
#include <iterator>

#include "records/fixed_field.h"
#include "summary/working_fields.h"

namespace summary {

// The log's name in a listing line given without its trailing blanks: the
// text after the line's last blank, or the whole line when it has none.
// `column` receives the column at which the name begins. The walk and the
// read-ahead both take names so, and so name the same files.
inline records::TextPiece log_name_in(records::TextPiece text,
                                      int32_t& column) {
  column = records::find_text(text, " ", true) + 1;
  return records::column_piece(text, column, kListingLineWidth);
}

// True when the listing line `text` shows a regular file: its first
// column, the file's kind in the layout of "ls -l", is "-", then come the
// nine permission letters, and a blank (or the mark of an access list or a
// security context). A name that holds a line feed may begin a line of its
// own, which this tells apart only mostly: it is a hint, never trusted
// without a look at what was opened.
inline bool listed_as_regular_file(records::TextPiece text) {
  constexpr records::TextPiece kPermissions[] = {
      "r-", "w-", "xsS-", "r-", "w-", "xsS-", "r-", "w-", "xtT-"};
  constexpr size_t kModeColumns = 1 + std::size(kPermissions);
  if (text.size() <= kModeColumns || text[0] != '-') return false;
  for (size_t i = 0; i < std::size(kPermissions); ++i) {
    if (kPermissions[i].find(text[1 + i]) == records::TextPiece::npos) {
      return false;
    }
  }
  const char after = text[kModeColumns];
  return after == ' ' || after == '.' || after == '+';
}

}  // namespace summary

#endif  // VARNABY_SUMMARY_LOG_NAME_H_
