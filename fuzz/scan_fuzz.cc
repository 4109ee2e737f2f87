// scan_fuzz - any bytes as a log, scanned by the program's own scan_log and
// written by its write_scanned_log.
//
// The log and log.res are real files in a scratch directory; the problem
// lines that go to standard output go to /dev/null. A failure that would
// end the run (a CPU time that is no number) is thrown instead and caught
// here, so that fuzzing goes on. After each scan:
//   - NBAD grew by 0 or 1, and by 1 exactly for a bad end or a log without
//     a control file;
//   - log.res holds the one line written, of one of the four known shapes
//     and widths, or nothing at all after a failure;
//   - a failure is one that reading the CPU time can give: 24, 59 or 64.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "frame/report.h"
#include "fuzz_entry.h"
#include "records/fixed_field.h"
#include "records/line_file.h"
#include "records/line_reading.h"
#include "scratch_dir.h"
#include "summary/scan_log.h"
#include "summary/working_fields.h"

namespace {

using frame::ErrorNumber;
using records::TextPiece;

struct ReportedFailure {
  ErrorNumber number;
};

[[noreturn]] void broken(const char* what, TextPiece detail = {}) {
  std::fprintf(stderr, "scan_fuzz: %s '%.*s'\n", what,
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool starts_with(TextPiece text, TextPiece prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The one line a scan writes to log.res: its shape, width and NBAD count.
void check_result_line(TextPiece written, int32_t bad_logs, TextPiece log) {
  if (written.empty() || written.back() != '\n' ||
      written.find('\n') != written.size() - 1) {
    broken("log.res does not hold exactly one line:", written);
  }
  const TextPiece line = written.substr(0, written.size() - 1);
  struct Shape {
    TextPiece label;
    size_t width;
    int32_t bad;
  };
  // The summarised line last: its label begins each of the others.
  constexpr Shape kShapes[] = {
      {" => PCR file not found in: ", 77, 1},
      {" => Bad end for file: ", 172, 1},
      {" => No CPU calculation for: Normal end for ", 178, 0},
      {" => Normal end for ", 154, 0},
  };
  for (const Shape& shape : kShapes) {
    if (!starts_with(line, shape.label)) continue;
    if (line.size() != shape.width) broken("a line of the wrong width:", line);
    if (bad_logs != shape.bad) broken("NBAD does not match the line:", line);
    // The log's name, padded to 50 columns (it is shorter here).
    const TextPiece name = records::trim_text(log);
    if (shape.width == 77 &&
        (line.substr(shape.label.size(), name.size()) != name ||
         records::trimmed_length(line) !=
             static_cast<int32_t>(shape.label.size() + name.size()))) {
      broken("the missing-control-file line does not name the log:", line);
    }
    if (shape.width == 172 && !records::trim_text(line).ends_with(".pcr")) {
      broken("a bad-end line without its control file:", line);
    }
    // "> CPU:" stands in columns 51-56 of the summary, after " => ".
    if (shape.width == 154 && line.substr(54, 6) != "> CPU:") {
      broken("a summary line without the CPU text in place:", line);
    }
    return;
  }
  broken("a line of no known shape:", line);
}

// The real report ends the process; here a failure is thrown to the target,
// which checks it and goes on.
void throw_failure(const frame::Failure& failure) {
  throw ReportedFailure{failure.number};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  frame::set_failure_handler(throw_failure);
  // The problem lines go to standard output; keep them off the fuzzer's.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) broken("no /dev/null");
  ::close(null);
  const std::string log = fuzzing::scratch_path("fuzz.log");
  if (log.size() > static_cast<size_t>(summary::kLogNameShownColumns)) {
    broken("the scratch path does not fit the problem line (set TMPDIR):", log);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string log = fuzzing::scratch_path("fuzz.log");
  static const std::string results = fuzzing::scratch_path("log.res");
  fuzzing::write_whole_file(
      log, TextPiece(reinterpret_cast<const char*>(data), size));
  fuzzing::write_whole_file(results, "");
  records::open_line_file(records::kResultsChannel, results,
                          records::OpenMode::create_if_missing);

  int32_t bad_logs = 0;
  float cpu_total = 0.0f;
  // Static: a scan holds a log name's 4 KB, more than a fuzzer's frame
  // should.
  static summary::LogScan scan;
  const summary::RunSettings settings;
  try {
    summary::start_log_scan(scan, 7, log, /*examined=*/true);
    records::open_line_file(records::kLogChannel, log,
                            records::OpenMode::must_exist);
    summary::scan_log(records::channel_file(records::kLogChannel), scan);
    records::close_line_file(records::kLogChannel);
    summary::write_scanned_log(scan, settings, bad_logs, cpu_total);
  } catch (const ReportedFailure& failure) {
    records::close_all_line_files();
    if (failure.number != ErrorNumber::end_of_file_during_read &&
        failure.number != ErrorNumber::list_directed_syntax &&
        failure.number != ErrorNumber::input_conversion) {
      const std::string number =
          std::to_string(static_cast<int>(failure.number));
      broken("a failure the scan cannot give:", number);
    }
    if (bad_logs != 0) broken("NBAD grew before a failure");
    // The failure comes before the log's line is written.
    const std::string written = read_file(results);
    if (!written.empty()) broken("log.res written before a failure:", written);
    return 0;
  }
  records::close_line_file(records::kResultsChannel);
  check_result_line(read_file(results), bad_logs, log);
  return 0;
}
