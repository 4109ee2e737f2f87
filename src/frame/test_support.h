// test_support.h - helpers for the frame tests that watch a run end.
//
// A report ends the process, so these tests run their body in a forked child
// whose standard error is a SOCK_SEQPACKET socket: every write(2) arrives as
// one record, and a test can see how a report was cut into writes.
#ifndef VARNABY_FRAME_TEST_SUPPORT_H_
#define VARNABY_FRAME_TEST_SUPPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace frame {

struct ChildRun {
  int wait_status = 0;              // as waitpid() reports it
  std::vector<std::string> writes;  // one entry per write to standard error
};

// Executes an instruction that the processor does not know, which raises
// SIGILL (__builtin_trap() is a breakpoint on aarch64: SIGTRAP).
[[gnu::always_inline]] inline void illegal_instruction() {
#if defined(__x86_64__)
  __asm__ volatile("ud2");
#elif defined(__aarch64__)
  __asm__ volatile("udf #0");
#else
#error "name an illegal instruction of this processor"
#endif
}

// Runs `body` in a child process. A body that returns ends the child with
// status kBodyReturned.
inline constexpr int kBodyReturned = 250;
ChildRun run_in_child(void (*body)());

// Writes "return address " and `address` in hexadecimal to standard error as
// a record of its own, so the parent can find that address in a traceback.
void write_return_address_note(const void* address);
// The address of a note written by write_return_address_note(); nullopt when
// `record` is not such a note.
std::optional<uint64_t> read_return_address_note(std::string_view record);

// One frame line of a traceback, split into its columns (blanks trimmed).
struct ShownFrame {
  std::string image;
  uint64_t address = 0;
  std::string routine;
  std::string line;
  std::string source;
};

// The frame lines of a report: every line after the traceback header up to
// the first line that is not a frame line (a notice, or the end).
std::vector<ShownFrame> shown_frames(std::string_view report);

// An extended regular expression that matches `text` literally.
std::string literal_regex(std::string_view text);

// The first line of `text`, newline included.
std::string first_line(std::string_view text);

}  // namespace frame

#endif  // VARNABY_FRAME_TEST_SUPPORT_H_
