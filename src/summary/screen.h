// screen.h - the lines meant for a person reading standard output.
//
// With --csv or --json the rows take standard output instead, so that it
// holds nothing a script would have to skip; log.res is written all the
// same. With --stdout standard output holds what log.res would hold, and
// the screen lines, which repeat it or point to it, are left out too.
#ifndef VARNABY_SUMMARY_SCREEN_H_
#define VARNABY_SUMMARY_SCREEN_H_

#include <cstddef>

#include "records/line_file.h"
#include "summary/run_settings.h"

namespace summary {

inline bool screen_lines_shown(const RunSettings& settings) {
  return settings.rows == RowFormat::none && !settings.to_stdout;
}

// Writes the records to standard output when the screen lines are shown.
template <size_t N>
void write_screen(const RunSettings& settings,
                  const records::OutputItem (&items)[N]) {
  if (screen_lines_shown(settings)) {
    records::write_record(records::kStandardOutput, items);
  }
}

}  // namespace summary

#endif  // VARNABY_SUMMARY_SCREEN_H_
