// line_file_fuzz - a file and a run of operations on it, through the real
// line file and through the plain record model; every answer must agree.
//
// Input layout:
//   bytes 0-1   length L of the content description (little-endian, cut to
//               what the input holds)
//   next L      the content description, expanded into the file's bytes:
//                 0xFE a b c  a run of (a + 256 * b) * 4 bytes c
//                 0xFD d c    a run of kCapacity + (signed) d bytes c, a
//                             record just shorter or longer than the buffer
//                 other byte  itself (an escape cut short by the end, too)
//               cut at kMaxContent bytes
//   the rest    one operation per byte op:
//                 op % 8 = 0..2  read_record
//                 op % 8 = 3..4  read_record_containing, pattern (op / 8) % 8
//                 op % 8 = 5..6  step_back 1 + op / 8 times (1 to 32)
//                 op % 8 = 7     step_back 8, 30, 36 or 1000 times
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "frame/report.h"
#include "fuzz_entry.h"
#include "records/fixed_field.h"
#include "records/line_buffer.h"
#include "records/line_file.h"
#include "records/testing/record_model.h"
#include "scratch_dir.h"

namespace {

using records::LineBuffer;
using records::ReadStatus;
using records::TextPiece;

constexpr int32_t kWidth = records::kMaxReadWidth;  // the scan's LINE
// Enough for several records longer than the buffer (which the fuzz build
// makes small), little enough that every operation stays quick.
constexpr size_t kMaxContent = 4 * LineBuffer::kCapacity;

constexpr TextPiece kPatterns[] = {
    "Normal end", "CPU Time:",       "e",    "d:", "\r",
    "a\x1A",      "=> PCR  File  :", "Chi2:"};
constexpr int kLongSteps[] = {8, 30, 36, 1000};

void append_run(std::string& content, size_t count, char byte) {
  count = std::min(count, kMaxContent - content.size());
  content.append(count, byte);
}

// Replaces `content` by the expansion of `description`.
void expand_content(TextPiece description, std::string& content) {
  content.clear();
  size_t pos = 0;
  while (pos < description.size() && content.size() < kMaxContent) {
    const auto byte = static_cast<unsigned char>(description[pos]);
    const size_t left = description.size() - pos - 1;
    if (byte == 0xFE && left >= 3) {
      const size_t units =
          static_cast<unsigned char>(description[pos + 1]) +
          256u * static_cast<unsigned char>(description[pos + 2]);
      append_run(content, units * 4, description[pos + 3]);
      pos += 4;
    } else if (byte == 0xFD && left >= 2) {
      // A run up to 128 bytes shorter or longer than the read buffer.
      const auto delta = static_cast<signed char>(description[pos + 1]);
      const auto count = static_cast<size_t>(
          static_cast<int64_t>(LineBuffer::kCapacity) + delta);
      append_run(content, count, description[pos + 2]);
      pos += 3;
    } else {
      content += description[pos++];
    }
  }
}

// The model answers "END" both at the end and for a record "END"; such a
// record is changed to "eND" so that the two cannot be mistaken.
void disarm_end_records(std::string& content) {
  size_t start = 0;
  while (start < content.size()) {
    size_t lf = content.find('\n', start);
    if (lf == std::string::npos) lf = content.size();
    TextPiece record(content.data() + start, lf - start);
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    if (record == "END") content[start] = 'e';
    start = lf + 1;
  }
}

[[noreturn]] void disagree(size_t op, const char* what, TextPiece expected,
                           TextPiece got) {
  std::fprintf(stderr,
               "line_file_fuzz: operation %zu (%s): model '%.*s', line file "
               "'%.*s'\n",
               op, what,
               static_cast<int>(std::min<size_t>(expected.size(), 200)),
               expected.data(),
               static_cast<int>(std::min<size_t>(got.size(), 200)), got.data());
  std::abort();
}

// Compares a read's answer with the model's: `END` there means `end` here;
// a record means `ok`, its bytes cut to the width, then blank padding.
void check_read(size_t op, const char* what, TextPiece expected,
                ReadStatus status, TextPiece field, int32_t length) {
  if (expected == "END") {
    if (status != ReadStatus::end) disagree(op, what, expected, field);
    return;
  }
  if (status != ReadStatus::ok) {
    disagree(op, what, expected, status == ReadStatus::end ? "END" : "FAILED");
  }
  // Compared in place: a padded copy would cost an allocation every read.
  static const std::string blanks(kWidth, ' ');
  const size_t n = expected.size();
  if (field.substr(0, n) != expected ||
      field.substr(n) != TextPiece(blanks).substr(n)) {
    disagree(op, what, expected, field);
  }
  if (length >= 0 && static_cast<size_t>(length) != expected.size()) {
    disagree(op, "read_record length", expected, field);
  }
}

// On a regular file no line file operation may fail. The real report ends
// the process with _exit, which the fuzzer would not take for a crash; this
// handler aborts first, so the input is kept.
void abort_on_failure(const frame::Failure& failure) {
  std::fprintf(stderr,
               "line_file_fuzz: failure %d, unit %d, file %.*s, errno %d\n",
               static_cast<int>(failure.number), failure.unit,
               static_cast<int>(failure.file.size()), failure.file.data(),
               failure.sys_errno);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  frame::set_failure_handler(abort_on_failure);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzing::scratch_path("fuzz.log");
  if (size < 2) return -1;
  const TextPiece input(reinterpret_cast<const char*>(data), size);
  const size_t description_length =
      std::min<size_t>(data[0] + 256u * data[1], size - 2);
  // Kept from input to input: a fresh buffer of this size would cost a
  // mapping and its page faults every time.
  static std::string content;
  expand_content(input.substr(2, description_length), content);
  disarm_end_records(content);
  const TextPiece ops = input.substr(2 + description_length);

  fuzzing::write_whole_file(path, content);
  records::RecordModel model(content, kWidth);
  records::open_line_file(records::kLogChannel, path,
                          records::OpenMode::must_exist);

  records::FixedField<kWidth> line;
  for (size_t op = 0; op < ops.size(); ++op) {
    const auto code = static_cast<unsigned char>(ops[op]);
    const unsigned high = code / 8;
    // Garbage first: a record must fill the whole field, padding included.
    std::memset(line.ref().data, 0x7F, kWidth);
    switch (code % 8) {
      case 0:
      case 1:
      case 2: {
        int32_t length = -1;
        const ReadStatus status =
            records::read_record(records::kLogChannel, line, &length);
        check_read(op, "read_record", model.read(), status, line.piece(),
                   length);
        break;
      }
      case 3:
      case 4: {
        const TextPiece pattern = kPatterns[high % std::size(kPatterns)];
        const ReadStatus status = records::read_record_containing(
            records::kLogChannel, line, pattern);
        check_read(op, "read_record_containing", model.read_containing(pattern),
                   status, line.piece(), -1);
        break;
      }
      default: {
        const int steps = code % 8 == 7
                              ? kLongSteps[high % std::size(kLongSteps)]
                              : static_cast<int>(high) + 1;
        // One step at the start checks that the file stays there; more
        // would only repeat it, and would walk a file that wrongly stood
        // further on back into agreement.
        for (int i = 0; i < steps; ++i) {
          const bool at_start = model.at_start();
          model.step_back();
          records::step_back(records::kLogChannel);
          if (at_start) break;
        }
        break;
      }
    }
  }
  records::close_line_file(records::kLogChannel);
  if (records::channel_is_open(records::kLogChannel)) {
    std::fprintf(stderr, "line_file_fuzz: the log channel stayed open\n");
    std::abort();
  }
  return 0;
}
