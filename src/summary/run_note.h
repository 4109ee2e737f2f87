// run_note.h - a note of this run on standard error, naming its directory.
#ifndef VARNABY_SUMMARY_RUN_NOTE_H_
#define VARNABY_SUMMARY_RUN_NOTE_H_

#include <initializer_list>

#include "records/fixed_field.h"
#include "records/note_line.h"
#include "summary/run_settings.h"

namespace summary {

// The directory that the notes of a run with `settings` name: as the
// command line named it; empty when it named none (the current directory
// needs no name).
inline records::TextPiece note_directory(const RunSettings& settings) {
  return settings.directory_named ? records::TextPiece(settings.directory)
                                  : records::TextPiece();
}

// Writes "varnaby: ", "DIRECTORY: " when the run was given one, then
// `parts`, as one line on standard error (records::write_directory_note).
inline void write_run_note(const RunSettings& settings,
                           std::initializer_list<records::TextPiece> parts) {
  records::write_directory_note(note_directory(settings), parts);
}

}  // namespace summary

#endif  // VARNABY_SUMMARY_RUN_NOTE_H_
