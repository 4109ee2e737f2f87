// run_directories.h - one run per directory named on the command line.
#ifndef VARNABY_SUMMARY_RUN_DIRECTORIES_H_
#define VARNABY_SUMMARY_RUN_DIRECTORIES_H_

#include "summary/run_settings.h"

namespace summary {

// With no directory the run takes the current one, with one it enters it
// first: either way the run ends the process, as it always did. With
// several, each runs in a child process of its own, so that a numbered
// report, the exit step and the signal reports end that directory's run
// only; the screen lines of each follow "==> DIRECTORY <==", with an empty
// line between directories. Returns 0 when every run ended with 0, else
// the status of the first that did not (128 + the signal's number for a
// run killed by a signal). The CSV header row is written once, first, and
// so is the --html page's head; the page is put in place after the last
// run, only when every run ended with 0 (by the run itself when it is the
// only one). An
// interrupt from the terminal, which the running child reports, ends the
// loop: no further directory is started. Each run takes `settings`, with
// its directory; the page's settings learn here who puts it in place.
int run_directories(RunSettings settings, const char* const* directories,
                    int count);

}  // namespace summary

#endif  // VARNABY_SUMMARY_RUN_DIRECTORIES_H_
