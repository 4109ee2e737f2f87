// listing_table.h - the lines of the listing that the walk holds: 500 at a
// time, moved along as the walk passes them.
#ifndef VARNABY_SUMMARY_LISTING_TABLE_H_
#define VARNABY_SUMMARY_LISTING_TABLE_H_

#include <cstdint>
#include <memory>

#include "records/fixed_field.h"
#include "summary/working_fields.h"

namespace summary {

// Thread: walk only.
class ListingTable {
 public:
  ListingTable();

  // The listing lines held: first() to last().
  int32_t first() const { return first_; }
  int32_t last() const { return first_ + kListingEntries - 1; }

  // Listing line k without its trailing blanks: empty for a blank line, or
  // one the listing no longer held when it was read. Its length is kept as
  // the line is read, so this costs nothing: a line is as wide as the
  // widest read, and the walk asks for each several times.
  // REQUIRES: first() <= k <= last()
  records::TextPiece text(int32_t k) const {
    const auto i = static_cast<size_t>(k - first_);
    return lines_[i].piece().substr(0, static_cast<size_t>(lengths_[i]));
  }

  // Reads the next line of the listing channel as line k; false at its end
  // or on a failure, which leave line k blank. REQUIRES: as for text()
  bool read_line(int32_t k);

  // Holds the next 500 lines from now on; read_line() fills them.
  void move_on() { first_ += kListingEntries; }

 private:
  std::unique_ptr<ListingLineField[]> lines_;
  std::unique_ptr<int32_t[]> lengths_;  // of each line, trailing blanks cut
  int32_t first_ = 1;
};

// Reads the next line of the listing channel into `line`; its length
// without trailing blanks in `length`. False at the end or on a failure.
bool read_listing_line(ListingLineField& line, int32_t& length);

}  // namespace summary

#endif  // VARNABY_SUMMARY_LISTING_TABLE_H_
