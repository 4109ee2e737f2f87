// note_line.h - a line on standard error that only informs: a wait for
// another run, a log left out, a mistake on the command line.
#ifndef VARNABY_RECORDS_NOTE_LINE_H_
#define VARNABY_RECORDS_NOTE_LINE_H_

#include <initializer_list>

#include "records/fixed_field.h"

namespace records {

// The most parts one note takes.
inline constexpr size_t kMostNoteParts = 12;

// Writes `parts` one after the other, then a line feed, to standard error
// in one write, so that notes of several runs never mix within a line. A
// note that cannot be written changes nothing: its failure is dropped.
void write_note_line(std::initializer_list<TextPiece> parts);

}  // namespace records

#endif  // VARNABY_RECORDS_NOTE_LINE_H_
