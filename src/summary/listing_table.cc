/*
 * Keeps the walk's window of listing lines. The constructor allocates kListingEntries line fields
 * and lengths once, and read_line() fills the slot for line k through read_listing_line().
 */
#include "summary/listing_table.h"

#include "records/line_file.h"
#include "records/line_reading.h"

namespace summary {

ListingTable::ListingTable()
    : lines_(std::make_unique<ListingLineField[]>(kListingEntries)),
      lengths_(std::make_unique<int32_t[]>(kListingEntries)) {}

bool ListingTable::read_line(int32_t k) {
  const auto i = static_cast<size_t>(k - first_);
  if (read_listing_line(lines_[i], lengths_[i])) return true;
  // A failed read blanks the slot, so text(k) gives an empty piece and not a line left over from
  // an earlier window.
  records::assign_text(lines_[i].ref(), "");
  lengths_[i] = 0;
  return false;
}

bool read_listing_line(ListingLineField& line, int32_t& length) {
  length = 0;
  if (records::read_record(records::kListingChannel, line, &length) !=
      records::ReadStatus::ok) {
    return false;
  }
  // Only the bytes read can be trailing blanks worth cutting: the rest is
  // padding.
  length = records::trimmed_length(
      line.piece().substr(0, static_cast<size_t>(length)));
  return true;
}

}  // namespace summary
