#include "records/channel_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame/report.h"
#include "records/file_lock.h"
#include "records/line_file_opening.h"
#include "records/read_ahead.h"
#include "records/require.h"

namespace records {

using frame::ErrorNumber;

namespace {

// Global because the exit step, which a report or a signal handler may
// start anywhere, must close them (close_all_line_files). Thread: walk
// (the exit step runs with the walk held).
LineFile g_files[kChannelSlots];

// Standard output is always open, never cut and never closed: the fixed
// entry for channel kStandardOutput, beside the table for the same
// reason. Thread: walk.
constinit LineFile g_standard_output = [] {
  LineFile file;
  file.channel = kStandardOutput;
  file.open = true;
  file.fd = STDOUT_FILENO;
  return file;
}();

}  // namespace

LineFile* find_open(int32_t channel) {
  if (channel == kStandardOutput) return &g_standard_output;
  for (LineFile& file : g_files) {
    if (file.open && file.channel == channel) return &file;
  }
  return nullptr;
}

void fail(ErrorNumber number, const LineFile& file, Errno err) {
  const bool standard_output =
      file.channel == kStandardOutput || file.shows_standard_output;
  const TextPiece shown =
      standard_output ? kStandardOutputName : file.path.piece();
  frame::report_failure(number,
                        standard_output ? kStandardOutput : file.channel, shown,
                        err.value());
}

namespace {

char g_storage[kChannelSlots][LineBuffer::kCapacity];
bool g_storage_touched[kChannelSlots];

// A closed slot with its buffer attached; nullptr when every slot is open.
LineFile* claim_slot() {
  for (int slot = 0; slot < kChannelSlots; ++slot) {
    if (g_files[slot].open) continue;
    if (!g_storage_touched[slot]) {
      // Touched once up front, so that the memory in use is the same
      // whether the logs are short or long.
      std::memset(g_storage[slot], 0, LineBuffer::kCapacity);
      g_storage_touched[slot] = true;
    }
    g_files[slot].buffer.attach(g_storage[slot]);
    return &g_files[slot];
  }
  return nullptr;
}

// What file_exists() learnt about the file it last found. The walk asks
// it right before it opens a log, so opening that log takes the status from
// here instead of asking the system a second time (a many-log directory
// spends much of its time in such calls), and the descriptor too when the
// read-ahead opened the file already. It serves one opening, of the same
// full path, and only one that must find the file.
struct CheckedFile {
  bool valid = false;
  PathName path;
  FoundAhead found;
};

CheckedFile g_checked;

// Forgets the last check, closing a descriptor that no opening took.
void forget_checked() {
  g_checked.valid = false;
  if (g_checked.found.fd >= 0) ::close(g_checked.found.fd);
  g_checked.found.fd = -1;
}

// Hands what was found for `path` to `found` and forgets it; false when
// the last check was of another file or has been used.
bool take_checked(const PathName& path, FoundAhead& found) {
  if (!g_checked.valid || g_checked.path.piece() != path.piece()) {
    return false;
  }
  g_checked.valid = false;
  found = g_checked.found;
  g_checked.found.fd = -1;
  return true;
}

// A log that is a FIFO is opened for reading only, which waits for its
// writer as every reader of a FIFO does. Opened for reading and writing it
// would count itself as a writer, never see its end, and read a writer that
// has not come yet as an empty log. The rule is the logs' own: a results
// file that is a FIFO is opened for writing as any other file, and a reader
// gets what the run writes.
bool is_fifo_log(const char* path, OpenMode mode) {
  struct stat st;
  return mode == OpenMode::must_exist && ::stat(path, &st) == 0 &&
         S_ISFIFO(st.st_mode);
}

Errno stat_retrying(int fd, struct stat& st) {
  return call_retrying([&] { return ::fstat(fd, &st); });
}

// A slot for `channel` with its name resolved; ends the run when none is
// free or the name cannot be one.
LineFile& claim_named_slot(int32_t channel, TextPiece name) {
  // A second slot on one channel would hide the first file from every call.
  require(find_open(channel) == nullptr,
          "a channel is opened only when closed");
  LineFile* const slot = claim_slot();
  if (slot == nullptr) {
    // More files than the program ever opens at once.
    frame::report_failure(ErrorNumber::too_many_open_files, channel,
                          frame::kUnknownFile, 0);
  }
  LineFile& file = *slot;
  file.channel = channel;
  if (const Errno err = file.path.resolve(name); err.failed()) {
    // A NUL in the name is refused here, not by the system: no system error.
    fail(ErrorNumber::file_name_error, file,
         err.value() == ENAMETOOLONG ? err : kSucceeded);
  }
  return file;
}

// Marks the file closed first: a failure reported after it must not close
// it a second time.
Errno close_descriptor(LineFile& file) {
  file.open = false;
  if (file.discards) return kSucceeded;
  if (::close(file.fd) != 0 && errno != EINTR) return Errno::last();
  return kSucceeded;
}

// True when `err` says the process or the system has no descriptor left,
// and the read-ahead gave its own back: asking again may succeed then.
bool freed_descriptors(Errno err) {
  const int e = err.value();
  return (e == EMFILE || e == ENFILE) && stop_read_ahead();
}

}  // namespace

void reserve_standard_descriptors() {
  for (const int wanted : {STDIN_FILENO, STDERR_FILENO}) {
    if (::fcntl(wanted, F_GETFD) != -1 || errno != EBADF) continue;
    int fd;
    Errno err = open_retrying("/dev/null", O_RDWR, fd);
    // Without /dev/null (a bare container) the root directory, opened as
    // a mere place, holds the number: every read and write on it fails,
    // and a report can no longer land in log.res.
    if (err.failed()) err = open_retrying("/", O_PATH | O_DIRECTORY, fd);
    // A free descriptor 1 is handed out first; it must stay free, so that
    // writing to a closed standard output fails as it should.
    if (!err.failed() && fd != wanted) {
      ::dup2(fd, wanted);
      ::close(fd);
    }
  }
}

void open_line_file(int32_t channel, TextPiece name, OpenMode mode) {
  LineFile& file = claim_named_slot(channel, name);
  const int create = mode == OpenMode::create_if_missing ? O_CREAT : 0;
  FoundAhead checked_file;
  const bool checked =
      mode == OpenMode::must_exist && take_checked(file.path, checked_file);
  struct stat& st = checked_file.status;
  const bool fifo_log = checked ? S_ISFIFO(st.st_mode)
                                : is_fifo_log(file.path.system_name(), mode);
  int fd = checked_file.fd;
  bool read_only = checked_file.read_only;
  Errno err = kSucceeded;
  if (fd < 0) {
    err = open_as_line_file(file.path.system_name(), fifo_log, create, fd,
                            read_only);
    if (err.failed() && freed_descriptors(err)) {
      err = open_as_line_file(file.path.system_name(), fifo_log, create, fd,
                              read_only);
    }
  }
  if (err.failed()) fail(frame::error_for_open(err.value()), file, err);

  // What was opened is asked its own status, unless the read-ahead asked
  // it already: the name may have been replaced since it was looked at. A
  // FIFO opened for reading and writing would count itself as its writer
  // and be read for ever, so it is opened again as a FIFO log is.
  if (checked_file.fd < 0) {
    if ((err = stat_retrying(fd, st)).failed()) {
      ::close(fd);
      fail(ErrorNumber::cannot_stat, file, err);
    }
    if (mode == OpenMode::must_exist && !fifo_log && S_ISFIFO(st.st_mode)) {
      ::close(fd);
      err = open_as_line_file(file.path.system_name(), /*fifo=*/true, 0, fd,
                              read_only);
      if (err.failed()) fail(frame::error_for_open(err.value()), file, err);
      if ((err = stat_retrying(fd, st)).failed()) {
        ::close(fd);
        fail(ErrorNumber::cannot_stat, file, err);
      }
    }
  }
  start_line_file(file, fd, read_only, st);
}

void open_line_file_on(int32_t channel, int fd, TextPiece name) {
  LineFile& file = claim_named_slot(channel, name);
  // Past the standard descriptors: a closed standard output stays closed.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (copy < 0 && freed_descriptors(Errno::last())) {
    copy = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  }
  if (copy < 0) {
    const Errno err = Errno::last();
    fail(frame::error_for_open(err.value()), file, err);
  }
  struct stat st;
  if (const Errno err = stat_retrying(copy, st); err.failed()) {
    ::close(copy);
    fail(ErrorNumber::cannot_stat, file, err);
  }
  file.open = true;
  file.fd = copy;
  file.read_only = true;
  file.seekable = S_ISREG(st.st_mode);
  file.truncate_pending = false;
  file.end_mark_ends = false;
  file.discards = false;
  file.shows_standard_output = false;
  file.at_end = false;
  file.written = 0;
  file.buffer.clear();
}

void open_line_file_for_writing_on(int32_t channel, int fd, TextPiece name) {
  const bool standard_output = name == kStandardOutputName;
  LineFile& file = claim_named_slot(channel, standard_output ? "" : name);
  file.fd = fd;
  file.shows_standard_output = standard_output;
  struct stat st;
  if (const Errno err = stat_retrying(fd, st); err.failed()) {
    ::close(fd);
    fail(ErrorNumber::cannot_stat, file, err);
  }
  file.open = true;
  file.read_only = false;
  // A copy of standard output may share its file with other writers (the
  // runs of other directories): a failed record is not cut off there.
  file.seekable = !standard_output && S_ISREG(st.st_mode);
  file.truncate_pending = false;
  file.end_mark_ends = true;
  file.discards = false;
  file.at_end = false;
  file.written = 0;
  file.buffer.clear();
}

void open_discarding_line_file(int32_t channel) {
  LineFile& file = claim_named_slot(channel, "");
  file.open = true;
  file.fd = -1;
  file.read_only = false;
  file.seekable = false;
  file.truncate_pending = false;
  file.discards = true;
  file.shows_standard_output = false;
  file.at_end = false;
  file.written = 0;
  file.buffer.clear();
}

void lock_line_file(int32_t channel, TextPiece waiting_note) {
  LineFile* file = find_open(channel);
  if (file == nullptr) return;
  const Errno err = lock_exclusively(file->fd, waiting_note);
  // Some network file systems keep no locks: the run goes on without.
  if (!err.failed() || keeps_no_locks(err)) return;
  fail(ErrorNumber::open_failure, *file, err);
}

void report_file_failure(ErrorNumber number, int32_t channel, TextPiece name,
                         int err) {
  PathName path;
  const TextPiece shown = path.resolve(name).failed() ? name : path.piece();
  frame::report_failure(number, channel, shown, err);
}

void close_line_file(int32_t channel) {
  if (channel == kStandardOutput) return;
  LineFile* file = find_open(channel);
  if (file == nullptr) return;
  // A FIFO or a terminal may have kept the walk waiting for any time: the
  // logs found ahead meanwhile are looked at again.
  if (!file->seekable) forget_read_ahead();
  release_held_records(*file, /*write=*/true);
  if (const Errno err = close_descriptor(*file); err.failed()) {
    fail(ErrorNumber::close_error, *file, err);
  }
}

void close_all_line_files() {
  for (LineFile& file : g_files) {
    // A run that completed wrote them before its files went in place; any
    // other ends without its files.
    release_held_records(file, /*write=*/false);
    // Part of the ending of a run: a failure here shows no system error.
    if (file.open && close_descriptor(file).failed()) {
      fail(ErrorNumber::close_error, file, kSucceeded);
    }
  }
}

bool file_exists(TextPiece name) {
  forget_checked();
  if (g_checked.path.resolve(name).failed()) return false;
  if (take_found_ahead(g_checked.path, g_checked.found)) {
    g_checked.valid = true;  // a regular file
    return true;
  }
  struct stat& st = g_checked.found.status;
  g_checked.valid =
      ::stat(g_checked.path.system_name(), &st) == 0 && !S_ISDIR(st.st_mode);
  return g_checked.valid;
}

const struct stat& found_file_status() { return g_checked.found.status; }

void take_found_status(TextPiece name, const struct stat& status) {
  forget_checked();
  if (g_checked.path.resolve(name).failed()) return;
  g_checked.found.status = status;
  g_checked.valid = true;
}

LineFile& channel_file(int32_t channel) {
  LineFile* const file = find_open_for_reading(channel);
  require(file != nullptr, "records are read from an open channel");
  return *file;
}

bool channel_is_open(int32_t channel) { return find_open(channel) != nullptr; }

}  // namespace records
