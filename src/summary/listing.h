// listing.h - the run's own listing of the logs, made by the shell.
//
// The listing is written into a file that only this run holds, written
// aside (aside_file.h), read through that file's descriptor for the whole
// run, and put in place under its name with log.res when the run
// completes: another run in the same directory can neither change what
// this run reads nor leave half a listing under the name.
#ifndef VARNABY_SUMMARY_LISTING_H_
#define VARNABY_SUMMARY_LISTING_H_

#include "records/fixed_field.h"

namespace summary {

// Takes an exclusive lock on the working directory itself, held until the
// process ends, so that the listing and the summary come from one run: a
// second run in the directory waits here, before its listing, writing
// `waiting_note` as a line on standard error. A directory that cannot be
// opened or locked is left unlocked.
void hold_directory(records::TextPiece waiting_note);

// Where the listing is written.
enum class ListingPlace {
  aside,   // a new file beside `name`, put in place when the run completes
  memory,  // a file of no directory: the run writes nothing where it runs
};

// Runs `command` through /bin/sh, its standard output a pipe that the
// program copies with checked writes into a new file, placed as `place`
// says, and waits for it. Returns the descriptor the listing is read
// through; it stays open for the run. The exit status of the command is
// not looked at. Ends the run with a numbered report when the file cannot
// be made or written whole (unit 50, naming `name`), or the shell cannot be
// started or does not end normally; a signal that ends the run meanwhile
// ends the listing too (abandon_listing()).
int make_listing(const char* command, records::TextPiece name,
                 ListingPlace place);

// Ends every process of a listing under way; does nothing when no listing
// is under way. Safe in a signal handler: part of the exit step, which
// also removes what was written aside (aside_file.h).
void abandon_listing();

}  // namespace summary

#endif  // VARNABY_SUMMARY_LISTING_H_
