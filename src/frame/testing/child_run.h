// child_run.h - runs a test body in a child process and collects its writes.
//
// A report ends the process, so the frame tests that watch a run end run
// their body in a forked child whose standard error is a SOCK_SEQPACKET
// socket: every write(2) arrives as one record, and a test can see how a
// report was cut into writes.
#ifndef VARNABY_FRAME_TESTING_CHILD_RUN_H_
#define VARNABY_FRAME_TESTING_CHILD_RUN_H_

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

}  // namespace frame

#endif  // VARNABY_FRAME_TESTING_CHILD_RUN_H_
