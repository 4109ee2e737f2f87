#include "summary/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "frame/error_table.h"
#include "frame/report.h"
#include "records/aside_file.h"
#include "records/line_file.h"
#include "summary/run_settings.h"

namespace summary {
namespace {

using records::kResultsChannel;

// A file that is there, is regular and may only be read: written in place,
// where the first record ends the run with report 47, leaving it unchanged.
// Anything else there that is no regular file is written in place too: a
// FIFO's reader gets the summary as it is written.
bool must_be_written_in_place(const char* name) {
  struct stat st;
  if (::stat(name, &st) != 0) return errno != ENOENT;
  if (!S_ISREG(st.st_mode)) return true;
  return ::faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0;
}

void open_on_standard_output(const RunSettings& settings) {
  if (settings.rows != RowFormat::none) {
    // The rows hold standard output; log.res is asked of nobody.
    records::open_discarding_line_file(kResultsChannel);
    return;
  }
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (fd < 0) {
    // A closed standard output: as its first write would fail.
    frame::report_failure(frame::ErrorNumber::write_error,
                          records::kStandardOutput,
                          records::kStandardOutputName, errno);
  }
  records::open_line_file_for_writing_on(kResultsChannel, fd,
                                         records::kStandardOutputName);
}

}  // namespace

void open_results_file(const RunSettings& settings, const char* name) {
  if (settings.to_stdout) {
    open_on_standard_output(settings);
    return;
  }
  int fd = -1;
  if (!must_be_written_in_place(name) &&
      !records::open_aside(records::AsideSlot::results, name,
                           records::NameLink::followed, fd)
           .failed()) {
    records::open_line_file_for_writing_on(kResultsChannel, fd, name);
    records::guard_named_aside_files();
    // No one reads it before the run completes: its records go together.
    records::hold_back_records(kResultsChannel);
    return;
  }
  // The directory refuses a new file, or the name is no regular file: as
  // before, the open says what fails.
  records::open_line_file(kResultsChannel, name,
                          records::OpenMode::create_if_missing);
}

void put_run_files_in_place(records::TextPiece listing_name,
                            records::TextPiece results_name) {
  records::write_held_records();
  // Held from here to the end of the process: a run whose files are in
  // place has completed and ends with 0, not with the report of a signal
  // that came meanwhile.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  records::AsideSlot failed = records::AsideSlot::results;
  const records::Errno err = records::put_aside_files_in_place(failed);
  if (!err.failed()) return;
  const bool listing = failed == records::AsideSlot::listing;
  records::report_file_failure(
      frame::error_for_open(err.value()),
      listing ? records::kListingChannel : kResultsChannel,
      listing ? listing_name : results_name, err.value());
}

}  // namespace summary
