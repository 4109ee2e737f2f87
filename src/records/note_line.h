// note_line.h - a line on standard error that only informs: a wait for
// another run, a log left out, a mistake on the command line.
#ifndef VARNABY_RECORDS_NOTE_LINE_H_
#define VARNABY_RECORDS_NOTE_LINE_H_

#include <initializer_list>

#include "records/fixed_field.h"

namespace records {

// The most parts one note takes, a directory note's beginning included.
inline constexpr size_t kMostNoteParts = 12;

// Writes `parts` one after the other, then a line feed, to standard error
// in one write, so that notes of several runs never mix within a line. A
// note that cannot be written changes nothing: its failure is dropped.
void write_note_line(std::initializer_list<TextPiece> parts);

// Writes "varnaby: ", then `directory` and ": " unless `directory` is
// empty, then `parts`, as write_note_line() does: the notes of runs in
// several directories (xargs -P) say whose they are.
void write_directory_note(TextPiece directory,
                          std::initializer_list<TextPiece> parts);

}  // namespace records

#endif  // VARNABY_RECORDS_NOTE_LINE_H_
