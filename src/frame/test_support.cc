/*
 * Helpers for tests that watch a run end. run_in_child forks a body whose standard error is one
 * end of a SOCK_SEQPACKET pair, and collects each write as one record. A body can mark an address
 * with write_return_address_note, and the parent reads it back with read_return_address_note.
 * shown_frames turns a report's frame lines back into ShownFrame values through parse_frame_line,
 * whose column offsets must agree with the traceback's layout. literal_regex and first_line shape
 * report text for matching.
 */
#include "frame/test_support.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "frame/traceback.h"

namespace frame {
namespace {

constexpr std::string_view kNotePrefix = "return address ";

std::string trim_blanks(std::string text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Columns: image 17, address 16, routine 17, line 10, then the source; two
// blanks between each.
std::optional<ShownFrame> parse_frame_line(std::string_view line) {
  constexpr size_t kAddress = 19, kRoutine = 37, kLine = 56, kSource = 68;
  // A line shorter than 68 bytes cannot hold every column; one of exactly 68 bytes gives an empty
  // source.
  if (line.size() < kSource) return std::nullopt;
  for (size_t gap : {kAddress - 2, kRoutine - 2, kLine - 2, kSource - 2}) {
    if (line.substr(gap, 2) != "  ") return std::nullopt;
  }
  const std::string_view address = line.substr(kAddress, 16);
  // Only upper-case hexadecimal passes, and 16 such digits always fit in a uint64_t.
  if (address.find_first_not_of("0123456789ABCDEF") != std::string_view::npos) {
    return std::nullopt;
  }
  return ShownFrame{trim_blanks(std::string(line.substr(0, 17))),
                    std::stoull(std::string(address), nullptr, 16),
                    trim_blanks(std::string(line.substr(kRoutine, 17))),
                    trim_blanks(std::string(line.substr(kLine, 10))),
                    std::string(line.substr(kSource))};
}

}  // namespace

ChildRun run_in_child(void (*body)()) {
  int sockets[2];
  // On failure the result has no writes and a wait_status of 0.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(sockets[0]);
    dup2(sockets[1], 2);
    close(sockets[1]);
    body();
    _exit(kBodyReturned);
  }
  // Without closing the parent's copy of the child's end, recv would never see end of stream and
  // the loop would wait forever.
  close(sockets[1]);
  ChildRun run;
  // Larger than any report, so that a record is never cut.
  std::vector<char> record(1 << 17);
  for (;;) {
    const ssize_t n = recv(sockets[0], record.data(), record.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means every writer has closed, as when the child exits; any other error ends the loop too.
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
  // For 0x7F3A12345678 the note reads "return address 00007F3A12345678", 31 bytes.
  if (n > 0) (void)!write(2, note, static_cast<size_t>(n));
}

std::optional<uint64_t> read_return_address_note(std::string_view record) {
  if (!record.starts_with(kNotePrefix)) return std::nullopt;
  record.remove_prefix(kNotePrefix.size());
  return std::stoull(std::string(record), nullptr, 16);
}

std::vector<ShownFrame> shown_frames(std::string_view report) {
  std::vector<ShownFrame> frames;
  const size_t header = report.find(kTracebackHeader);
  if (header == std::string_view::npos) return frames;
  report.remove_prefix(header + kTracebackHeader.size());
  while (!report.empty()) {
    const std::string_view line = report.substr(0, report.find('\n'));
    const std::optional<ShownFrame> frame = parse_frame_line(line);
    if (!frame) break;
    frames.push_back(*frame);
    // The last line may lack a newline; min keeps remove_prefix within the view.
    report.remove_prefix(std::min(line.size() + 1, report.size()));
  }
  return frames;
}

std::string literal_regex(std::string_view text) {
  std::string regex;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
      regex += '\\';
    }
    regex += c;
  }
  return regex;
}

std::string first_line(std::string_view text) {
  const size_t end = text.find('\n');
  return std::string(end == std::string_view::npos ? text
                                                   : text.substr(0, end + 1));
}

}  // namespace frame
