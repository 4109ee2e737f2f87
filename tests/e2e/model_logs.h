// model_logs.h - generated logs whose summaries are known by construction,
// for the model-based tests.
//
// For every log the generator first decides what the scan must make of
// it: the kind of run and its outcome, the records on which the
// control-file, normal-end, marker, CPU-time and factor lines stand, the
// CPU text and its value. Then it writes records that can give nothing
// else. The keyword lines stand where the decision puts them. Every other
// record is drawn from ordinary log lines, near misses ("Normal En d",
// "CPU time:", "Chi2:" without "Rp:") and real keywords used as decoys,
// and is kept only when its first 150 columns hold none of the keywords
// that the decision rules out at its position: before the control-file
// line, between it and the normal end, inside a factor window before the
// chosen factor line, among the last seven records before the marker, and
// so on. Past column 150 any keyword may stand; long records (a few over
// 128 KiB) put them there, and keywords cut by column 150.
#ifndef VARNABY_TESTS_E2E_MODEL_LOGS_H_
#define VARNABY_TESTS_E2E_MODEL_LOGS_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// Choices made from the engine's raw output, so that every standard
// library draws the same directories.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : engine_(seed) {}

  int between(int low, int high) {  // both included
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    return low + static_cast<int>(engine_() % span);
  }
  bool chance(double p) {
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53 < p;
  }
  std::string one_of(std::initializer_list<std::string_view> items) {
    return std::string(
        items.begin()[between(0, static_cast<int>(items.size()) - 1)]);
  }
  int one_of(const std::vector<int>& items) {
    return items[static_cast<size_t>(
        between(0, static_cast<int>(items.size()) - 1))];
  }
  std::string digits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += static_cast<char>('0' + between(0, 9));
    return text;
  }
  std::string stem(int low, int high) {
    static constexpr std::string_view kChars =
        "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::string text(1, static_cast<char>('a' + between(0, 25)));
    const int length = between(low, high);
    while (static_cast<int>(text.size()) < length) {
      text += kChars[static_cast<size_t>(
          between(0, static_cast<int>(kChars.size()) - 1))];
    }
    return text;
  }

 private:
  std::mt19937_64 engine_;
};

enum class Result { summarised, no_cpu, bad_cpu, bad_end, no_control };

struct Log {
  std::string bytes;
  Result result = Result::no_control;
  std::string pcrfile;  // PCRFILE as the outcome writes it (150 columns)
  float seconds = 0.0f;
  int cpu_failure = 0;  // the reader's failure on a bad CPU field
  std::string story;    // the decisions, for failure messages
};

// A log whose outcome counts as a failure (bad end, no control file), or
// one that does not (summarised, no CPU time, a CPU time that is no
// number).
Log any_log(Dice& d, bool failing);

// A run with a control-file line and a normal end whose CPU field holds
// no number: without --keep-going its report ends the run.
Log log_with_bad_cpu_time(Dice& d);

// The log's outcome counts among the failures of the warning.
bool fails(const Log& log);

// The error table's messages of the reader's failures, without unit and
// file, by number.
extern const std::map<int, std::string> kFailureMessages;

}  // namespace e2e

#endif  // VARNABY_TESTS_E2E_MODEL_LOGS_H_
