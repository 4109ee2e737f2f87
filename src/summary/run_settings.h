// run_settings.h - what the command line asks of one run.
#ifndef VARNABY_SUMMARY_RUN_SETTINGS_H_
#define VARNABY_SUMMARY_RUN_SETTINGS_H_

#include <cstdint>

namespace summary {

// The page of --html (report_page.h): its name's folder and the unnamed
// file the page is composed in, both opened when the command line is
// read, before any run enters its directory.
struct PageFile {
  const char* path = nullptr;  // as given; nullptr: no page
  const char* name = nullptr;  // the last part of `path`
  int folder = -1;
  int draft = -1;
  // The draft is an unnamed file in `folder` that can be linked in; else
  // it is copied there under a new name when the page is put in place.
  bool draft_in_folder = false;
  // The run of one directory puts the page in place itself; with several
  // the parent does, after the last of them.
  bool put_in_place_by_run = true;
};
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
  // The page of --html; its path is nullptr without it.
  PageFile page;
  // The directory as the command line names it, for the rows.
  const char* directory = ".";
  // The command line named the directory: the run's lines on standard
  // error name it too.
  bool directory_named = false;
  // Nothing is written in the directory: standard output gets what log.res
  // would hold (or the rows), the listing stays in memory.
  bool to_stdout = false;
  // The threads that scan logs; 1 scans each log in the walk itself.
  int32_t jobs = 1;
};

// The number of processors the program may run on, at least 1: the
// default number of scanning threads.
int32_t available_processors();

}  // namespace summary

#endif  // VARNABY_SUMMARY_RUN_SETTINGS_H_
