// run_settings.h - what the command line asks of one run.
#ifndef VARNABY_SUMMARY_RUN_SETTINGS_H_
#define VARNABY_SUMMARY_RUN_SETTINGS_H_

#include <cstdint>

namespace summary {

// The rows written on standard output in place of the screen lines.
enum class RowFormat { none, csv, json };

struct RunSettings {
  RowFormat rows = RowFormat::none;
  // Every listing line is examined, not only lines 6 to NLINES - 2.
  bool all_entries = false;
  // A CPU field that holds no number counts as none, with a warning,
  // instead of ending the run.
  bool keep_going = false;
  // The rows file of an earlier run that each row is compared with, read
  // before the run starts (previous_rows.h); nullptr for none.
  const char* compare = nullptr;
  // The directory as the command line names it, for the rows.
  const char* directory = ".";
  // The command line named the directory: the run's lines on standard
  // error name it too.
  bool directory_named = false;
  // The threads that scan logs; 1 scans each log in the walk itself.
  int32_t jobs = 1;
};

// The number of processors the program may run on, at least 1: the
// default number of scanning threads.
int32_t available_processors();

}  // namespace summary

#endif  // VARNABY_SUMMARY_RUN_SETTINGS_H_
