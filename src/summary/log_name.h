// log_name.h - where the log's name stands in a line of the listing.
#ifndef VARNABY_SUMMARY_LOG_NAME_H_
#define VARNABY_SUMMARY_LOG_NAME_H_

#include <cstdint>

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

}  // namespace summary

#endif  // VARNABY_SUMMARY_LOG_NAME_H_
