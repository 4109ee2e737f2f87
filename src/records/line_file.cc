#include "records/line_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "frame/report.h"
#include "records/byte_search.h"
#include "records/line_buffer.h"
#include "records/path_name.h"

namespace records {
namespace {

using frame::ErrorNumber;
using frame::report_failure;

// The program has at most three files open at once: the listing or the
// results file, and one log.
constexpr int kChannelSlots = 3;

struct LineFile {
  int32_t channel = 0;
  bool open = false;
  int fd = -1;
  bool read_only = false;         // opened for reading only: writes fail
  bool seekable = false;          // a regular file: can step back
  bool at_end = false;            // the last read found no record
  bool truncate_pending = false;  // the first record written cuts the file
  int64_t written = 0;            // bytes written since opening
  PathName path;
  LineBuffer buffer;
};

LineFile g_files[kChannelSlots];
char g_storage[kChannelSlots][LineBuffer::kCapacity];
bool g_storage_touched[kChannelSlots];

// Standard output is always open, never cut and never closed.
LineFile g_standard_output = [] {
  LineFile file;
  file.channel = kStandardOutput;
  file.open = true;
  file.fd = STDOUT_FILENO;
  return file;
}();

LineFile* find_open(int32_t channel) {
  if (channel == kStandardOutput) return &g_standard_output;
  for (LineFile& file : g_files) {
    if (file.open && file.channel == channel) return &file;
  }
  return nullptr;
}

TextPiece shown_name(const LineFile& file) {
  return file.channel == kStandardOutput ? kStandardOutputName
                                         : file.path.piece();
}

[[noreturn]] void fail(ErrorNumber number, const LineFile& file,
                       int sys_errno) {
  report_failure(number, file.channel, shown_name(file), sys_errno);
}

LineFile& claim_slot(int32_t channel) {
  assert(find_open(channel) == nullptr && "the callers never reopen");
  for (int slot = 0; slot < kChannelSlots; ++slot) {
    if (g_files[slot].open) continue;
    if (!g_storage_touched[slot]) {
      // Touched once up front, so that the memory in use is the same
      // whether the logs are short or long.
      std::memset(g_storage[slot], 0, LineBuffer::kCapacity);
      g_storage_touched[slot] = true;
    }
    g_files[slot].buffer.attach(g_storage[slot]);
    return g_files[slot];
  }
  // More files than the program ever opens at once.
  report_failure(ErrorNumber::too_many_open_files, channel, frame::kUnknownFile,
                 0);
}

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_permission_refusal(int sys_errno) {
  return sys_errno == EACCES || sys_errno == EROFS || sys_errno == EPERM;
}

// A log that is a FIFO is opened for reading only, which waits for its
// writer as every reader of a FIFO does. Opened for reading and writing it
// would count itself as a writer, never see its end, and read a writer that
// has not come yet as an empty log.
bool is_fifo_log(const char* path, OpenMode mode) {
  struct stat st;
  return mode == OpenMode::must_exist && ::stat(path, &st) == 0 &&
         S_ISFIFO(st.st_mode);
}

// Opened for reading only, a FIFO would fail every write with a bad
// descriptor rather than be written; the results file keeps its old way.
int reopen_pipe_for_reading(int fd, const char* path) {
  const int reader = open_retrying(path, O_RDONLY | O_CLOEXEC);
  if (reader < 0) return fd;
  ::close(fd);
  return reader;
}

void close_descriptor(LineFile& file, bool show_system_error) {
  file.open = false;  // a failure below must not close it a second time
  if (::close(file.fd) != 0 && errno != EINTR) {
    fail(ErrorNumber::close_error, file, show_system_error ? errno : 0);
  }
}

// Everything below works on an open line file -------------------------------

// Fills `target` from the record `bytes` (its line feed already removed) and
// advances past it. Gives `end` for the end-of-file mark.
ReadStatus take_record(LineFile& file, FieldRef target, int32_t* length,
                       TextPiece bytes, bool head_taken) {
  if (!head_taken) {
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    if (bytes.size() == 1 && bytes.front() == kEndOfFileMark) {
      file.at_end = true;
      return ReadStatus::end;
    }
    assign_text(target, bytes);
  }
  file.at_end = false;
  if (length != nullptr) {
    *length = head_taken
                  ? target.width
                  : static_cast<int32_t>(std::min(
                        bytes.size(), static_cast<size_t>(target.width)));
  }
  return ReadStatus::ok;
}

ReadStatus read_next(LineFile& file, FieldRef target, int32_t* length) {
  if (file.at_end) return ReadStatus::end;
  LineBuffer& buffer = file.buffer;
  const int64_t record_start = buffer.position();
  bool head_taken = false;  // a long record's head is already in target
  size_t searched = 0;      // bytes after the position known to hold no LF
  for (;;) {
    const TextPiece pending = buffer.pending();
    const void* lf =
        std::memchr(pending.data() + searched, '\n', pending.size() - searched);
    if (lf != nullptr) {
      const auto n =
          static_cast<size_t>(static_cast<const char*>(lf) - pending.data());
      buffer.consume(n + 1);
      return take_record(file, target, length, pending.substr(0, n),
                         head_taken);
    }
    searched = pending.size();
    if (buffer.full()) {
      // No line feed in a whole buffer: keep what the field can hold and
      // skip the rest of the record, so the buffer never grows.
      if (!head_taken) assign_text(target, pending);
      head_taken = true;
      buffer.consume(pending.size());
      searched = 0;
    }
    const ssize_t got = buffer.fill(file.fd, file.seekable);
    if (got < 0) {
      buffer.reset_to(record_start);  // keep the position on a record start
      return ReadStatus::failed;
    }
    if (got > 0) continue;
    // The end of the file: a final line without LF is a record all the same.
    const TextPiece rest = buffer.pending();
    if (rest.empty() && !head_taken) {
      file.at_end = true;
      return ReadStatus::end;
    }
    buffer.consume(rest.size());
    return take_record(file, target, length, rest, head_taken);
  }
}

// Moves the position to the start of the record before the one that ends
// there, reading back through the file as far as that takes; to the start
// of the file when that record is the first. Every record takes at least
// one byte, so the position alone tells how many records lie before it.
void step_over_previous_record(LineFile& file) {
  LineBuffer& buffer = file.buffer;
  // The byte before the position ends the record we stand after.
  const int64_t skipped = buffer.position() - 1;
  if (buffer.find_last_lf_before(skipped)) return;
  int64_t limit = std::min(buffer.origin(), skipped);
  while (limit > 0) {
    const int err = buffer.load_before(file.fd, limit);
    if (err != 0) fail(ErrorNumber::backspace_error, file, err);
    if (buffer.find_last_lf_before(limit)) return;
    limit = buffer.origin();
  }
  buffer.reset_to(0);
}

// Moves the position over whole buffered records, without copying them, as
// long as none can hold `pattern` or be the end-of-file mark. Stops at the
// record that might, at a record longer than the buffer, or at the end of
// the file: the next record is then read the plain way. False on a read
// error, with the position still on a record start.
bool skip_to_candidate(LineFile& file, TextPiece pattern) {
  LineBuffer& buffer = file.buffer;
  for (;;) {
    const TextPiece pending = buffer.pending();
    const size_t at = find_pattern_or_mark(pending, pattern);
    if (at < pending.size()) {
      // Start at the record that holds the find; those before hold none.
      size_t record_start = 0;
      if (at > 0) {
        const size_t lf = pending.rfind('\n', at - 1);
        if (lf != TextPiece::npos) record_start = lf + 1;
      }
      buffer.consume(record_start);
      return true;
    }
    const size_t last_lf = pending.rfind('\n');
    if (last_lf != TextPiece::npos) {
      buffer.consume(last_lf + 1);
    } else if (buffer.full()) {
      return true;  // the plain read skips the rest of a long record
    }
    const ssize_t got = buffer.fill(file.fd, file.seekable);
    if (got < 0) return false;
    if (got == 0) return true;  // what is left is at most a final line
  }
}

ReadStatus read_until_match(LineFile& file, FieldRef target,
                            TextPiece pattern) {
  for (;;) {
    if (file.at_end) return ReadStatus::end;
    if (!skip_to_candidate(file, pattern)) return ReadStatus::failed;
    int32_t length = 0;
    const ReadStatus status = read_next(file, target, &length);
    if (status != ReadStatus::ok) return status;
    const TextPiece record(target.data, static_cast<size_t>(length));
    if (record.find(pattern) != TextPiece::npos) return status;
  }
}

void emit_record(LineFile& file, iovec* parts, int count) {
  static char line_feed = '\n';
  parts[count++] = {&line_feed, 1};
  int64_t size = 0;
  for (int i = 0; i < count; ++i)
    size += static_cast<int64_t>(parts[i].iov_len);
  const int err = write_vectored(file.fd, parts, count);
  if (err != 0) {
    // A record cut off part-way (a full disk, the file-size limit) must not
    // stay behind the records already written.
    if (file.seekable) (void)!::ftruncate(file.fd, file.written);
    fail(ErrorNumber::write_error, file, err);
  }
  file.written += size;
  if (!file.truncate_pending) return;
  file.truncate_pending = false;
  // Writing starts at offset 0 and goes straight on, so the end of this
  // record is where the old content must be cut off.
  if (::ftruncate(file.fd, file.written) != 0 && errno != EINVAL) {
    fail(ErrorNumber::write_error, file, errno);
  }
}

}  // namespace

void reserve_standard_descriptors() {
  for (const int wanted : {STDIN_FILENO, STDERR_FILENO}) {
    if (::fcntl(wanted, F_GETFD) != -1 || errno != EBADF) continue;
    const int fd = open_retrying("/dev/null", O_RDWR);
    // A free descriptor 1 is handed out first; it must stay free, so that
    // writing to a closed standard output fails as it should.
    if (fd >= 0 && fd != wanted) {
      ::dup2(fd, wanted);
      ::close(fd);
    }
  }
}

void open_line_file(int32_t channel, TextPiece name, OpenMode mode) {
  LineFile& file = claim_slot(channel);
  file.channel = channel;
  const PathStatus status = file.path.resolve(name);
  if (status != PathStatus::ok) {
    fail(ErrorNumber::file_name_error, file,
         status == PathStatus::too_long ? ENAMETOOLONG : 0);
  }
  const int create = mode == OpenMode::create_if_missing ? O_CREAT : 0;
  const bool fifo_log = is_fifo_log(file.path.c_str(), mode);
  const int access = fifo_log ? O_RDONLY : O_RDWR;
  int fd =
      open_retrying(file.path.c_str(), access | O_CLOEXEC | O_NOCTTY | create);
  bool read_only = false;
  if (fd < 0 && !fifo_log && is_permission_refusal(errno)) {
    fd = open_retrying(file.path.c_str(),
                       O_RDONLY | O_CLOEXEC | O_NOCTTY | create);
    read_only = fd >= 0;
  }
  if (fd < 0) fail(frame::error_for_open(errno), file, errno);

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail(ErrorNumber::cannot_stat, file, err);
  }
  if (S_ISFIFO(st.st_mode) && !read_only && !fifo_log) {
    fd = reopen_pipe_for_reading(fd, file.path.c_str());
  }
  file.open = true;
  file.fd = fd;
  file.read_only = read_only;
  file.seekable = st.st_nlink >= 1 && !S_ISFIFO(st.st_mode) &&
                  !S_ISSOCK(st.st_mode) && ::isatty(fd) == 0;
  file.truncate_pending = file.seekable;
  file.at_end = false;
  file.written = 0;
  file.buffer.clear();  // the slot may have held another file
}

void close_line_file(int32_t channel) {
  if (channel == kStandardOutput) return;
  LineFile* file = find_open(channel);
  if (file != nullptr) close_descriptor(*file, /*show_system_error=*/true);
}

void close_all_line_files() {
  // Part of the ending of a run: a failure here shows no system error.
  for (LineFile& file : g_files) {
    if (file.open) close_descriptor(file, /*show_system_error=*/false);
  }
}

bool file_exists(TextPiece name) {
  PathName path;
  if (path.resolve(name) != PathStatus::ok) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool channel_is_open(int32_t channel) { return find_open(channel) != nullptr; }

ReadStatus read_record(int32_t channel, FieldRef target, int32_t* length) {
  LineFile* file = find_open(channel);
  if (file == nullptr || channel == kStandardOutput) return ReadStatus::failed;
  return read_next(*file, target, length);
}

ReadStatus read_record_containing(int32_t channel, FieldRef target,
                                  TextPiece pattern) {
  assert(!pattern.empty() && pattern.back() != ' ');
  LineFile* file = find_open(channel);
  if (file == nullptr || channel == kStandardOutput) return ReadStatus::failed;
  return read_until_match(*file, target, pattern);
}

void step_back(int32_t channel) {
  LineFile* file = find_open(channel);
  if (file == nullptr || channel == kStandardOutput) return;
  if (file->at_end) {
    file->at_end = false;
    return;
  }
  if (file->buffer.position() == 0) return;  // no record before
  if (!file->seekable) fail(ErrorNumber::backspace_error, *file, ESPIPE);
  step_over_previous_record(*file);
}

void write_record(int32_t channel, std::initializer_list<OutputItem> items) {
  LineFile* file = find_open(channel);
  if (file == nullptr) return;  // the callers never write to a closed file
  if (file->read_only) fail(ErrorNumber::write_to_readonly, *file, 0);
  // Room for every piece and the line feed: records are a few pieces long.
  constexpr int kMaxParts = 16;
  iovec parts[kMaxParts];
  int count = 0;
  for (const OutputItem& item : items) {
    if (item.record_break) {
      emit_record(*file, parts, count);
      count = 0;
      continue;
    }
    assert(count < kMaxParts - 1);
    if (item.text.empty()) continue;
    parts[count++] = {const_cast<char*>(item.text.data()), item.text.size()};
  }
  emit_record(*file, parts, count);
}

}  // namespace records
