// report_page.h - the page of --html FILE: one self-contained HTML page
// with a section per directory (its counts, problems, plots and rows).
//
// The page is composed in an unnamed file opened with the command line,
// in FILE's folder where the file system allows (else in memory): its head
// first, then each directory's section, written by that directory's run
// when it completes (a child process's by the child, into the file it
// shares with its parent), then its end, after which it is put in place
// under FILE's name by a rename. A run that ends early leaves an earlier
// FILE as it was and nothing else behind.
//
// A run keeps a compact record of each listing line on the heap, and only
// with --html: without it the run allocates nothing more.
#ifndef VARNABY_SUMMARY_REPORT_PAGE_H_
#define VARNABY_SUMMARY_REPORT_PAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "summary/log_outcome.h"
#include "summary/previous_rows.h"
#include "summary/run_settings.h"

namespace summary {

// From this many rows on, the table of a section holds only the rows worth
// a look (problems, the changes --compare finds, the first and the last)
// and the plots draw bands: a static table of 150 000 rows takes some 40 s
// to render.
inline constexpr size_t kLargeSectionRows = 2000;
// The rows kept at each end of a large section's table.
inline constexpr size_t kLargeSectionEnds = 100;

// Opens the folder of `path` (taken relative to the current directory) and
// the draft of the page in it. False, with `mistake` saying why, when the
// folder does not exist, is no directory or may not be written, or when
// `path` names a directory.
bool open_page_file(const char* path, PageFile& page, std::string& mistake);

// Writes the page's head, naming the `count` directories (none: the
// current one). Failures end the program with a numbered report.
void start_page(const PageFile& page, const char* const* directories,
                int count);

// Writes the page's end and puts it in place under its name, holding back
// the ending signals meanwhile. Failures end the program with a numbered
// report; the name is then as it was and no other file is left.
void put_page_in_place(const PageFile& page);

// What one directory's run found, a compact record per listing line.
class PageSection {
 public:
  // `started`: the run's time, seconds since 1970 (UTC).
  PageSection(const char* directory, bool compare, int64_t started);

  // The finished outcome of a listing line, and what --compare found for
  // it (nullptr without --compare).
  void take(const LogOutcome& outcome, const RowChange* change);
  // A row of the earlier run whose log this run has none for.
  void take_gone(const PreviousRow& row);

  // The section's HTML, for a run that listed `lines` lines and found
  // `cpu_seconds` in all.
  std::string html(int32_t lines, float cpu_seconds) const;

 private:
  // One listing line, its texts in texts_.
  struct Row {
    size_t text = 0;  // the log's name, control file and factor text
    uint16_t log_bytes = 0;
    uint16_t control_bytes = 0;
    uint16_t value_bytes = 0;
    uint16_t previous_outcome_bytes = 0;  // 0: no previous row compared
    OutcomeKind kind = OutcomeKind::not_examined;
    FactorKind factor = FactorKind::none;
    bool examined = false;
    bool stochastic = false;
    bool has_cpu_seconds = false;
    bool has_factor_number = false;
    bool has_file_status = false;
    bool has_previous_factor = false;
    int32_t entry = 0;
    float cpu_seconds = 0.0f;
    float factor_number = 0.0f;
    float previous_factor = 0.0f;
    const char* change = nullptr;  // static text from change_of()
    int64_t modified = 0;
    int64_t size = 0;
  };

  const char* directory_;
  bool compare_;
  int64_t started_;
  std::vector<Row> rows_;
  std::string texts_;  // the rows' names and texts, one after another
  std::vector<std::vector<std::string>> gone_;  // column texts, as written
};

// The section of the run in this process when the command line asks for a
// page; nullptr when it does not.
std::unique_ptr<PageSection> start_page_section(const RunSettings& settings);

// After the run's last record: writes its section into the draft, before
// the run's own files are put in place (the caller then puts the page in
// place when the run is the program's only one). Nothing without a page.
void write_page_section(const RunSettings& settings, PageSection* section,
                        int32_t lines, float cpu_seconds);

}  // namespace summary

#endif  // VARNABY_SUMMARY_REPORT_PAGE_H_
