/*
 * Keeps the rows of an earlier run, read one at a time through keep(), and tells for each row of
 * this run whether it is new, same, changed or unexamined against them. keep() lays a row out in
 * scratch_ as the compared directory, a NUL and the column texts, then copies it behind a
 * PreviousRow header into a block from room(). rows_ lists the headers in reading order, and
 * slots_ indexes them by key with linear probing. change_of() builds the key with key_of(), finds
 * the row, marks it matched and compares columns; visit_gone_rows() then walks the rows left
 * unmatched. Rows are only added, never removed, and blocks are never freed, so pointers to rows
 * stay valid as long as the PreviousRows lives.
 */
#include "summary/previous_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_set>

#include "records/note_line.h"
#include "records/require.h"
#include "summary/number_fields.h"
#include "summary/utf8_text.h"

namespace summary {
namespace {

using records::TextPiece;

// Size of an ordinary block; room() gives a larger row a block of its own size.
constexpr size_t kBlockBytes = size_t{1} << 20;

// The order a row's columns are kept in, behind the compared directory
// and a NUL: the log first, so that the key is one piece; and where each
// column stands in it.
constexpr RowColumn kStoredOrder[kRowColumns] = {
    RowColumn::log,          RowColumn::directory,     RowColumn::entry,
    RowColumn::examined,     RowColumn::outcome,       RowColumn::control_file,
    RowColumn::stochastic,   RowColumn::cpu_seconds,   RowColumn::factor,
    RowColumn::factor_value, RowColumn::factor_number, RowColumn::modified,
    RowColumn::size};
// The inverse of kStoredOrder: for each column's index, its position in the stored texts, so log
// maps to 0, directory to 1 and entry to 2.
constexpr auto kStoredAt = [] {
  std::array<size_t, kRowColumns> at = {};
  for (size_t i = 0; i < kRowColumns; ++i) at[index_of(kStoredOrder[i])] = i;
  return at;
}();

// A row's header and texts: the compared directory and a NUL, then every
// column, the longest each may be, in UTF-8.
constexpr size_t longest_row_text() {
  // The header text holds the compared directory and its NUL; every column then adds its own
  // longest.
  size_t bytes = kLongestName + 1;
  for (size_t i = 0; i < kRowColumns; ++i) bytes += kColumns[i].longest;
  return bytes;
}
// ends_ and directory_end_ are uint16_t offsets, so a full row's text must fit them; keep() checks
// every column against its longest so this bound holds at run time.
static_assert(longest_row_text() <= std::numeric_limits<uint16_t>::max(),
              "a row's bounds fit 16 bits");
// Even the longest row fits an ordinary block, so a block of its own is never needed for rows
// within these bounds.
static_assert(sizeof(PreviousRow) + longest_row_text() <= kBlockBytes);

// Whether the column holds a name, kept in UTF-8 as JSON writes it.
bool is_name(RowColumn column) {
  return column == RowColumn::directory || column == RowColumn::log ||
         column == RowColumn::control_file || column == RowColumn::factor_value;
}

// The value of a real text; false for none.
bool real_value(std::string_view text, float& value) {
  // An empty text is JSON null, so the row has no CPU time.
  if (text.empty()) return false;
  if (text == "nan") {
    value = std::numeric_limits<float>::quiet_NaN();
  } else if (text == "inf" || text == "-inf") {
    value = text == "inf" ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
  } else {
    // A value beyond the 4-byte range reads as none, like no other row's.
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing bytes or a value out of float range leave the row without a value instead of a
    // clipped one.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
  }
  return true;
}

// index() and find() both hash through this, so a key is probed from the same slot when placed and
// when looked up.
size_t hash_of(TextPiece key) { return std::hash<TextPiece>{}(key); }

// Whether `text`, written as the rows write it, equals `previous`; `shown`
// is room for it.
bool same_text(TextPiece text, TextPiece previous, std::string& shown) {
  // The stored texts were converted with append_as_utf8 in keep(), so this text is converted the
  // same way before comparing; a byte that is not UTF-8 then matches a stored U+FFFD.
  shown.clear();
  append_as_utf8(text, shown);
  return shown == previous;
}

// Both rows must agree on having a CPU time; NaN never equals itself, so two NaNs are matched
// here, and other values compare by bit pattern, so 0 and -0 count as changed while equal
// infinities match.
bool same_cpu_seconds(const LogOutcome& outcome, const PreviousRow& row) {
  if (outcome.has_cpu_seconds != row.has_cpu_seconds) return false;
  if (!outcome.has_cpu_seconds) return true;
  if (std::isnan(outcome.cpu_seconds)) return std::isnan(row.cpu_seconds);
  return std::memcmp(&outcome.cpu_seconds, &row.cpu_seconds, sizeof(float)) ==
         0;
}

bool same_row(const LogOutcome& outcome, const PreviousRow& row,
              std::string& shown) {
  // Compares only what the run decides (outcome, control file, stochastic, CPU time, factor and
  // its value); entry, modified, size and the key columns are left out. The cheap byte comparisons
  // come first, and `shown` is reused for both name conversions.
  return row.column(RowColumn::outcome) == outcome_name(outcome.kind) &&
         same_text(control_file_text(outcome),
                   row.column(RowColumn::control_file), shown) &&
         row.column(RowColumn::stochastic) ==
             (outcome.stochastic ? "true" : "false") &&
         same_cpu_seconds(outcome, row) &&
         row.column(RowColumn::factor) == factor_name(outcome.factor) &&
         same_text(factor_value(outcome), row.column(RowColumn::factor_value),
                   shown);
}

}  // namespace

// Example: ".//series_a//./" splits into "", "", "series_a", "", "." and "", of which only
// "series_a" is kept; "/./srv//x/" gives "/", then "srv" without an added slash because the last
// character is already "/", then "/srv/x". ".." parts are kept as they are.
std::string compared_directory(TextPiece directory) {
  std::string compared;
  if (directory.starts_with('/')) compared = "/";
  while (!directory.empty()) {
    const size_t slash = directory.find('/');
    const TextPiece part = directory.substr(0, slash);
    // Without a further slash the last part is the rest, so the whole text is consumed and the
    // loop ends.
    directory.remove_prefix(slash == TextPiece::npos ? directory.size()
                                                     : slash + 1);
    if (part.empty() || part == ".") continue;
    if (!compared.empty() && compared.back() != '/') compared.push_back('/');
    compared.append(part);
  }
  return compared.empty() ? "." : compared;
}

// keep() copies the texts directly behind the header in the same block, so they begin one
// PreviousRow past this.
const char* PreviousRow::text() const {
  return reinterpret_cast<const char*>(this + 1);
}

TextPiece PreviousRow::column(RowColumn column) const {
  const size_t i = kStoredAt[index_of(column)];
  // The log is stored first and begins right after the directory's NUL; every later column begins
  // where the one before it ends. Offsets count from text().
  const size_t first = i == 0 ? directory_end_ + size_t{1} : ends_[i - 1];
  return TextPiece(text() + first, ends_[i] - first);
}

TextPiece PreviousRow::compared_directory() const {
  return TextPiece(text(), directory_end_);
}

// Since the log is stored first, the bytes up to its end are exactly the compared directory, the
// NUL and the log.
TextPiece PreviousRow::key() const { return TextPiece(text(), ends_[0]); }

char* PreviousRows::room(size_t bytes) {
  constexpr size_t kAlign = alignof(PreviousRow);
  // Rounding up to the header's alignment lets keep() placement-new a PreviousRow at the returned
  // place.
  block_used_ = (block_used_ + kAlign - 1) / kAlign * kAlign;
  // The rest of a full block is left unused; a request larger than kBlockBytes gets a block of
  // exactly its size.
  if (blocks_.empty() || block_size_ - block_used_ < bytes) {
    block_size_ = std::max(kBlockBytes, bytes);
    blocks_.push_back(std::make_unique<char[]>(block_size_));
    block_used_ = 0;
  }
  char* const place = blocks_.back().get() + block_used_;
  block_used_ += bytes;
  return place;
}

const PreviousRow* PreviousRows::keep(const ColumnTexts& columns, size_t line) {
  // A gone row is not kept and returns nullptr, the same as a newly kept row.
  if (columns[index_of(RowColumn::outcome)] == kGoneOutcome) return nullptr;
  // The texts, as they will stand behind the header.
  std::string& text = scratch_;
  std::string directory;
  // The directory is converted once and then serves both the compared directory in front and the
  // directory column itself.
  append_as_utf8(columns[index_of(RowColumn::directory)], directory);
  text = compared_directory(directory);
  text.push_back('\0');
  // The offset of the NUL, so the log column starts one byte after it.
  const auto directory_end = static_cast<uint16_t>(text.size() - 1);
  uint16_t ends[kRowColumns] = {};
  for (size_t i = 0; i < kRowColumns; ++i) {
    const RowColumn column = kStoredOrder[i];
    const TextPiece value = columns[index_of(column)];
    const size_t first = text.size();
    if (column == RowColumn::directory) {
      text.append(directory);
    } else if (is_name(column)) {
      append_as_utf8(value, text);
    } else {
      text.append(value);
    }
    records::require(
        text.size() - first <= kColumns[index_of(column)].longest,
        "a previous row's column is no longer than the rows write it");
    ends[i] = static_cast<uint16_t>(text.size());
  }
  const uint16_t key_end = ends[0];

  // A duplicate directory and log keeps only the first row and hands it back; scratch_ is simply
  // overwritten by the next call.
  if (PreviousRow* const earlier = find(TextPiece(text).substr(0, key_end))) {
    return earlier;
  }
  // slots_ holds a row's number + 1 in 32 bits with 0 for a free slot, so the count must stay
  // below that range.
  records::require(rows_.size() < std::numeric_limits<uint32_t>::max() - 1,
                   "previous rows are numbered in 32 bits");
  char* const place = room(sizeof(PreviousRow) + text.size());
  auto* const row = new (place) PreviousRow;
  std::memcpy(place + sizeof(PreviousRow), text.data(), text.size());
  std::memcpy(row->ends_, ends, sizeof ends);
  row->directory_end_ = directory_end;
  row->line = line;
  row->examined = row->column(RowColumn::examined) == "true";
  row->has_cpu_seconds =
      real_value(row->column(RowColumn::cpu_seconds), row->cpu_seconds);
  rows_.push_back(row);
  // The row is numbered by its place in rows_, which is the number find() uses to index rows_.
  index(static_cast<uint32_t>(rows_.size() - 1));
  return nullptr;
}

void PreviousRows::index(uint32_t row) {
  // Linear probing from the hash: the slot count is a power of two (64, doubled each time), so the
  // mask wraps the index, and a free slot always exists because the table is kept at most half
  // full.
  const auto place = [this](uint32_t placed) {
    const size_t mask = slots_.size() - 1;
    size_t at = hash_of(rows_[placed]->key()) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = placed + 1;
  };
  // The new row is already in rows_, so it counts here; the first row makes 64 slots, and the 33rd
  // gives 66 > 64, growing to 128. The new row is absent from the old slots and is placed after
  // the others.
  if (2 * rows_.size() > slots_.size()) {
    // Twice the slots, the rows before placed again.
    const std::vector<uint32_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, 2 * old.size()), 0);
    for (const uint32_t slot : old) {
      if (slot != 0) place(slot - 1);
    }
  }
  place(row);
}

PreviousRow* PreviousRows::find(TextPiece key) const {
  // No row kept yet means no table to probe.
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  // Rows are never removed, so a probe chain has no holes and a free slot ends the search.
  for (size_t at = hash_of(key) & mask; slots_[at] != 0; at = (at + 1) & mask) {
    PreviousRow* const row = rows_[slots_[at] - 1];
    if (row->key() == key) return row;
  }
  return nullptr;
}

TextPiece PreviousRows::key_of(const char* directory, TextPiece log) {
  // The compared directory is rebuilt only when the directory text changes; key_directory_end_ is
  // 0 before the first key, since a built key is always at least "." and a NUL.
  if (key_directory_end_ == 0 || key_directory_ != directory) {
    std::string shown;
    append_as_utf8(directory, shown);
    key_ = summary::compared_directory(shown);
    key_.push_back('\0');
    key_directory_ = directory;
    key_directory_end_ = key_.size();
  }
  // Drops the previous log and keeps the cached directory part; the returned piece views key_ and
  // holds only until the next call.
  key_.resize(key_directory_end_);
  append_as_utf8(log, key_);
  return key_;
}

RowChange PreviousRows::change_of(const char* directory,
                                  const LogOutcome& outcome) {
  ++compared_rows_;
  PreviousRow* const row = find(key_of(directory, outcome.log));
  if (row == nullptr) return {"new", nullptr};
  // Marked matched even when unexamined, so visit_gone_rows() no longer reports the row.
  row->matched = true;
  if (!outcome.examined || !row->examined) {
    ++unexamined_rows_;
    return {"unexamined", row};
  }
  return {same_row(outcome, *row, scratch_) ? "same" : "changed", row};
}

void PreviousRows::visit_gone_rows(
    const char* directory,
    const std::function<void(const PreviousRow&)>& visit) const {
  // The directory is compared in the same UTF-8 and normalised form as the rows were kept in.
  std::string shown;
  append_as_utf8(directory, shown);
  const std::string compared = summary::compared_directory(shown);
  for (const PreviousRow* row : rows_) {
    // A linear walk of rows_, so rows come in the order they were kept.
    if (!row->matched && row->compared_directory() == compared) visit(*row);
  }
}

bool PreviousRows::has_rows_of(const char* directory) const {
  std::string shown;
  append_as_utf8(directory, shown);
  const std::string compared = summary::compared_directory(shown);
  for (const PreviousRow* row : rows_) {
    if (row->compared_directory() == compared) return true;
  }
  return false;
}

std::vector<TextPiece> PreviousRows::directories() const {
  std::vector<TextPiece> names;
  std::unordered_set<TextPiece> seen;
  for (const PreviousRow* row : rows_) {
    // Uniqueness is decided by the compared directory, but the name given is the directory column
    // as that first row wrote it.
    if (seen.insert(row->compared_directory()).second) {
      names.push_back(row->column(RowColumn::directory));
    }
  }
  return names;
}

void note_rows_of_other_directories(const PreviousRows& previous,
                                    const char* path, const char* directory) {
  // Says nothing when no rows were kept or some belong to this directory.
  if (previous.size() == 0 || previous.has_rows_of(directory)) return;
  std::string names;
  const std::vector<TextPiece> directories = previous.directories();
  for (size_t i = 0; i < directories.size(); ++i) {
    // Joins the names as "'a'", "'a' and 'b'" or "'a', 'b' and 'c'": for three names, i = 1 gives
    // ", " since 2 < 3, and i = 2 gives " and ".
    if (i > 0) names += i + 1 < directories.size() ? ", " : " and ";
    names.append("'").append(directories[i]).append("'");
  }
  records::write_note_line({"varnaby: '", path,
                            "' has no rows for the directory '", directory,
                            "', only for ", names, "; every row is new"});
}

std::string unexamined_rows_note(const PreviousRows& previous,
                                 bool all_entries) {
  if (previous.unexamined_rows() == 0) return {};
  char count[kDecimalTextBytes];
  char total[kDecimalTextBytes];
  // Example: 3 unexamined of 5 compared gives "; 3 of 5 compared rows are unexamined (not examined
  // in this run or in PREVIOUS): use --all on both runs".
  std::string text = "; ";
  text.append(
      decimal_text(static_cast<int64_t>(previous.unexamined_rows()), count));
  text.append(" of ");
  text.append(
      decimal_text(static_cast<int64_t>(previous.compared_rows()), total));
  text.append(all_entries
                  ? " compared rows are unexamined (not examined in PREVIOUS)"
                  : " compared rows are unexamined (not examined in this run "
                    "or in PREVIOUS)");
  text.append(": use --all on both runs");
  return text;
}

}  // namespace summary
