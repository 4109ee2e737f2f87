// run_settings.h - what the command line asks of one run.
#ifndef VARNABY_SUMMARY_RUN_SETTINGS_H_
#define VARNABY_SUMMARY_RUN_SETTINGS_H_

namespace summary {

class PreviousRows;

// The rows written on standard output in place of the screen lines.
enum class RowFormat { none, csv, json };

struct RunSettings {
  RowFormat rows = RowFormat::none;
  // Every listing line is examined, not only lines 6 to NLINES - 2.
  bool all_entries = false;
  // A CPU field that holds no number counts as none, with a warning,
  // instead of ending the run.
  bool keep_going = false;
  // The rows file of an earlier run that each row is compared with, as
  // named, and its rows, read before any directory runs (rows_file.h);
  // nullptr for none.
  const char* compare = nullptr;
  PreviousRows* previous = nullptr;
  // The directory as the command line names it, for the rows.
  const char* directory = ".";
  // The command line named the directory (the notes then name it too).
  bool directory_named = false;
  // Nothing is written in the directory: standard output gets what log.res
  // would hold (or the rows), the listing stays in memory.
  bool to_stdout = false;
};

// The settings of the run in this process; set once before it starts.
RunSettings& run_settings();

}  // namespace summary

#endif  // VARNABY_SUMMARY_RUN_SETTINGS_H_
