/*
 * Runs a test body in a forked child whose standard error is the child's end of a SOCK_SEQPACKET
 * pair. The parent gets each write as one record until that end closes, then reaps the child with
 * waitpid. A body can write a return-address note as a record of its own, which the parent picks
 * out of the collected writes.
 */
#include "frame/testing/child_run.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace frame {
namespace {

constexpr std::string_view kNotePrefix = "return address ";

}  // namespace

ChildRun run_in_child(void (*body)()) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(sockets[0]);
    dup2(sockets[1], 2);
    close(sockets[1]);
    body();
    _exit(kBodyReturned);
  }
  // Closing the parent's copy lets recv return 0 once the child exits.
  close(sockets[1]);
  ChildRun run;
  // Larger than any report, so that a record is never cut.
  std::vector<char> record(1 << 17);
  for (;;) {
    const ssize_t n = recv(sockets[0], record.data(), record.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.writes.emplace_back(record.data(), static_cast<size_t>(n));
  }
  close(sockets[0]);
  waitpid(pid, &run.wait_status, 0);
  return run;
}

void write_return_address_note(const void* address) {
  char note[64];
  const int n =
      std::snprintf(note, sizeof note, "%.*s%016" PRIXPTR,
                    static_cast<int>(kNotePrefix.size()), kNotePrefix.data(),
                    reinterpret_cast<uintptr_t>(address));
  if (n > 0) (void)!write(2, note, static_cast<size_t>(n));
}

std::optional<uint64_t> read_return_address_note(std::string_view record) {
  if (!record.starts_with(kNotePrefix)) return std::nullopt;
  record.remove_prefix(kNotePrefix.size());
  return std::stoull(std::string(record), nullptr, 16);
}

}  // namespace frame
