// record_model.h - a plain model of a line file's records, for tests.
//
// It splits the whole file into records up front and keeps the index of
// the next one, so that what it answers follows from the record rules
// alone, with none of the buffering of the real reader. The records and
// the answers are views of the bytes it is given, which must outlive them:
// a fuzz target builds one for every input and reads thousands of records
// from it, and copying each would cost more than the reading it checks.
#ifndef VARNABY_RECORDS_TESTING_RECORD_MODEL_H_
#define VARNABY_RECORDS_TESTING_RECORD_MODEL_H_

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace records {

class RecordModel {
 public:
  RecordModel(std::string_view bytes, size_t width) : width_(width) {
    const auto line_feeds = std::count(bytes.begin(), bytes.end(), '\n');
    records_.reserve(static_cast<size_t>(line_feeds) + 1);
    size_t start = 0;
    while (start < bytes.size()) {
      size_t lf = bytes.find('\n', start);
      if (lf == std::string_view::npos) lf = bytes.size();
      std::string_view record = bytes.substr(start, lf - start);
      if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
      records_.push_back(record);
      start = lf + 1;
    }
  }

  // The next record cut to the width, or "END".
  std::string_view read() {
    if (at_end_ || next_ == records_.size()) {
      at_end_ = true;
      return "END";
    }
    const std::string_view record = records_[next_++];
    if (record == "\x1A") {
      at_end_ = true;
      return "END";
    }
    return record.substr(0, width_);
  }

  std::string_view read_containing(std::string_view pattern) {
    for (;;) {
      const std::string_view record = read();
      if (record == "END" && at_end_) return record;
      if (record.find(pattern) != std::string_view::npos) return record;
    }
  }

  // Before the first record, where a step back changes nothing.
  bool at_start() const { return next_ == 0 && !at_end_; }

  void step_back() {
    if (at_end_) {
      at_end_ = false;
    } else if (next_ > 0) {
      --next_;
    }
  }

 private:
  size_t width_;
  std::vector<std::string_view> records_;
  size_t next_ = 0;
  bool at_end_ = false;
};

}  // namespace records

#endif  // VARNABY_RECORDS_TESTING_RECORD_MODEL_H_
