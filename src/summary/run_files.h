// run_files.h - where log.res is written, and the end that puts the run's
// files in place.
//
// log.res and list_log change only when a run completes: both are written
// aside (aside_file.h) and put in place together after the run's last
// record. A log.res that cannot be replaced so is written in place, as
// before: one that is no regular file (a FIFO, a device), one that may
// only be read (the first record then ends the run with report 47), one
// whose directory the run may not write. With --stdout nothing is written
// in the directory: the records of log.res go to standard output, or
// nowhere when rows take it.
#ifndef VARNABY_SUMMARY_RUN_FILES_H_
#define VARNABY_SUMMARY_RUN_FILES_H_

#include "records/fixed_field.h"
#include "summary/run_settings.h"

namespace summary {

// Opens the results file `name` on the results channel, as above and as
// `settings` ask. Ends the run with the numbered report of the open when it
// cannot be opened at all.
void open_results_file(const RunSettings& settings, const char* name);

// Puts the files written aside in place; nothing for what was written in
// place or to standard output. Every signal that can be held is held from
// then on: the run has completed. Ends the run with a numbered report, the
// files unchanged, when they cannot be put in place.
void put_run_files_in_place(records::TextPiece listing_name,
                            records::TextPiece results_name);

}  // namespace summary

#endif  // VARNABY_SUMMARY_RUN_FILES_H_
