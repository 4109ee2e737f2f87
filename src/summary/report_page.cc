/*
 * Builds an HTML report page of log outcomes in a draft file, then puts that draft in place of the
 * named file. open_page_file checks the path and opens the folder and a draft, which is an unnamed
 * file in the folder or, failing that, a file in memory. start_page writes the head. For each
 * directory, a PageSection gathers rows through take and take_gone, and write_page_section writes
 * its html. put_page_in_place writes the tail and renames a named copy over the target. All writes
 * share the PageFile's descriptors, and after opening any failure ends the run through
 * report_page_failure, which does not return.
 */
#include "summary/report_page.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string_view>

#include "frame/report.h"
#include "records/free_real.h"
#include "records/system_errno.h"
#include "summary/ending_signals.h"
#include "summary/number_fields.h"
#include "summary/page_plots.h"
#include "summary/row_writer.h"
#include "summary/utf8_text.h"

namespace summary {
namespace {

using records::TextPiece;

// The unit a failure to write the page is reported under: no channel of
// the run uses it.
constexpr int32_t kPageUnit = 51;
// The name the page is linked or copied to in its folder before the rename
// puts it in place: short, so that any FILE's folder takes it, and the
// process's own, so that two runs writing pages there never meet.
std::string aside_name() {
  // The process number makes the name differ between concurrent runs; process 4242 gives
  // ".varnaby-page-4242.tmp".
  return ".varnaby-page-" + std::to_string(getpid()) + ".tmp";
}
// More problems than this are listed folded.
constexpr int64_t kProblemsShownOpen = 40;

// The only script the page runs: a table sorts by the column whose heading
// is clicked (or given Enter), numbers as numbers, empty cells last. The
// page's policy allows this script alone, by its hash, so that no text
// from a name could run even if it ever became markup; the browser test
// fails when the two differ.
constexpr std::string_view kSortScript =
    "for(const t of document.querySelectorAll('table.rows')){"
    "const hs=t.tHead.rows[0].cells;"
    "for(let i=0;i<hs.length;i++){const h=hs[i];h.tabIndex=0;"
    "const go=()=>{const b=t.tBodies[0],r=Array.from(b.rows),"
    "up=h.getAttribute('aria-sort')!=='ascending';"
    "for(const o of hs)o.removeAttribute('aria-sort');"
    "h.setAttribute('aria-sort',up?'ascending':'descending');"
    "r.sort((x,y)=>{const a=x.cells[i].textContent,c=y.cells[i].textContent;"
    "if(a===c)return 0;if(a==='')return 1;if(c==='')return -1;"
    "const p=Number(a),q=Number(c);"
    "const d=!isNaN(p)&&!isNaN(q)?p-q:(a<c?-1:1);return up?d:-d;});"
    "b.append(...r);};"
    "h.addEventListener('click',go);"
    "h.addEventListener('keydown',e=>{if(e.key==='Enter'||e.key===' ')"
    "{e.preventDefault();go();}});}}";
// The policy in start_page names the script by this hash of kSortScript's exact bytes, so any edit
// to the script, even one character, needs a new hash or the browser refuses to run it.
constexpr std::string_view kScriptHash =
    "sha256-pkGn+XazJq/UVDxdsiHjkzT+i5eLOO69sugKLBLVVME=";

// The style sits inline because the page's policy allows inline styles and nothing else; the s-,
// ring- and band classes are the ones the legend below and the plots give their marks.
constexpr std::string_view kStyle =
    "body{font:14px/1.4 sans-serif;margin:0 auto;max-width:75em;"
    "padding:0 1em 2em;color:#111;background:#fff}"
    "h1{font-size:1.4em}h2{font-size:1.25em;border-bottom:2px solid #444;"
    "margin-top:2em}h3{font-size:1.05em;margin:1.2em 0 .4em}"
    "code{font-family:monospace;word-break:break-all}"
    ".counts{display:flex;flex-wrap:wrap;gap:.2em 1.4em;margin:.5em 0}"
    ".counts div{display:flex;gap:.35em}.counts dt{color:#444}"
    ".counts dd{margin:0;font-weight:bold}"
    "figure{margin:1em 0}svg{display:block;width:100%;height:auto}"
    "figcaption{font-size:.9em;color:#333}"
    ".grid{stroke:#e2e2e2}.axis{stroke:#222;fill:none}"
    ".tick,.label{font-size:11px;fill:#333;font-family:sans-serif}"
    ".s-normal{fill:#1f5fa8}.s-stochastic{fill:#6a3d9a}"
    ".s-no-cpu{fill:#e08a1e}.s-bad-cpu{fill:#7a4a3a}"
    ".s-bad-end{stroke:#c62828;stroke-width:2;fill:none}"
    ".s-no-control{stroke:#ad1457;stroke-width:2;fill:none}"
    ".s-not-found{fill:none;stroke:#555;stroke-width:1.5}"
    ".s-previous{fill:#fff;stroke:#111;stroke-width:1.3}"
    ".ring-new{fill:none;stroke:#111;stroke-dasharray:2 2}"
    ".ring-changed{fill:none;stroke:#111}.link{stroke:#888}"
    ".band{fill:#9bbbe0;stroke:#1f5fa8;stroke-width:.3}"
    ".band-none{fill:#c62828}"
    ".legend{display:flex;flex-wrap:wrap;gap:.2em 1.2em;padding:0;"
    "list-style:none;font-size:.9em}"
    ".legend svg{display:inline;width:14px;height:14px;"
    "vertical-align:middle;margin-right:.3em}"
    ".problems li,.changes li{margin:.1em 0}"
    ".many{columns:24em;column-gap:2em}summary{cursor:pointer}"
    ".tag{display:inline-block;min-width:8.5em;font-weight:bold}"
    "table.rows{border-collapse:collapse;font-size:12px;width:100%}"
    "table.rows th,table.rows td{border-bottom:1px solid #ddd;"
    "padding:2px 4px;text-align:left;vertical-align:top}"
    "table.rows td.name{word-break:break-all}"
    "table.rows th{background:#eee;cursor:pointer;position:sticky;top:0}"
    "th[aria-sort=ascending]::after{content:' \\25B2'}"
    "th[aria-sort=descending]::after{content:' \\25BC'}"
    "tr.problem td{background:#fdecea}tr.problem td:nth-child(4){"
    "font-weight:bold}"
    ".note{font-style:italic}"
    "@media print{table.rows th{position:static}"
    "tr.problem td{background:none}}";

// The failure of a system call on the page, named by the page's path.
[[noreturn]] void report_page_failure(const PageFile& page,
                                      frame::ErrorNumber number,
                                      int sys_errno) {
  // The message names the path as given, not the folder or the draft, since those are the
  // descriptors the calls failed on.
  frame::report_failure(number, kPageUnit, page.path, sys_errno);
}

// Returns the first failure's errno, or kSucceeded once every byte is written.
records::Errno write_whole(int fd, std::string_view bytes) {
  // write may take fewer bytes than asked, so the rest is offered again until none is left.
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal that interrupts the call before anything is written is not a failure: the same
      // bytes are tried again.
      if (errno == EINTR) continue;
      return records::Errno::last();
    }
    // A short write of 100 of 300 bytes leaves the last 200 for the next turn.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return records::kSucceeded;
}

// Any failure to write the draft ends the run here, so callers go on only when every byte is in.
void write_to_draft(const PageFile& page, std::string_view bytes) {
  if (const records::Errno failed = write_whole(page.draft, bytes);
      failed.failed()) {
    report_page_failure(page, frame::ErrorNumber::write_error, failed.value());
  }
}

// The text is escaped for HTML, so that a name with markup characters in it shows as text on the
// page.
void put_text(TextPiece text, std::string& out) { append_html_text(text, out); }

void put_decimal(int64_t value, std::string& out) {
  char text[kDecimalTextBytes];
  out.append(decimal_text(value, text));
}

// Gives the shortest decimal that reads back as the same float, so the page shows what the CSV
// would.
std::string real_text(float value) {
  char text[32];
  return std::string(shortest_decimal(value, text));
}

// The folder part of `path` and the name after it.
std::string folder_of(std::string_view path, const char*& name,
                      const char* whole) {
  // With "out/page.html", `name` points at "page.html" inside `whole` and the folder is "out".
  // "/page.html" gives "/", and a bare "page.html" gives ".". `name` points into `whole`, so it
  // lives as long as the caller's path does.
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    name = whole;
    return ".";
  }
  name = whole + slash + 1;
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

// An unnamed file for the draft outside the folder, when the folder's file
// system has none of its own.
int open_draft_in_memory() {
  // The close-on-exec flag keeps the draft from leaking into any child process.
  return static_cast<int>(memfd_create("varnaby-page", MFD_CLOEXEC));
}

// Copies the draft into a new file `name` in the folder.
records::Errno copy_draft_aside(const PageFile& page, const std::string& name,
                                mode_t mode) {
  // O_EXCL makes the call fail when the name already exists, rather than writing into a file that
  // another process holds.
  const int aside = openat(page.folder, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (aside < 0) return records::Errno::last();
  // Copies in 64 KiB pieces through pread at an explicit offset, so the draft's own file position
  // is left alone.
  char buffer[64 * 1024];
  off_t at = 0;
  records::Errno failed = records::kSucceeded;
  for (;;) {
    // An interrupted read is tried again at the same offset; any other failure stops the copy with
    // its errno.
    const ssize_t got = pread(page.draft, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed = records::Errno::last();
      break;
    }
    // A read of zero bytes is the end of the draft.
    if (got == 0) break;
    failed = write_whole(aside, {buffer, static_cast<size_t>(got)});
    if (failed.failed()) break;
    at += got;
  }
  // The mode given to openat is cut by the umask, so fchmod sets the exact bits the page is to
  // keep.
  if (!failed.failed() && fchmod(aside, mode) != 0) {
    failed = records::Errno::last();
  }
  // The copy is closed on success and on failure alike; on failure the caller removes the partly
  // written name.
  close(aside);
  return failed;
}

// Links the draft in under `name`; false when that is not possible here
// (no /proc), so that it is copied instead.
bool link_draft_aside(const PageFile& page, const std::string& name,
                      records::Errno& failed) {
  // The unnamed draft has no path of its own, and /proc gives it one through its descriptor.
  const std::string proc = "/proc/self/fd/" + std::to_string(page.draft);
  // AT_SYMLINK_FOLLOW links the file the /proc entry refers to, not the entry itself, which gives
  // the unnamed draft a name in the folder.
  if (linkat(AT_FDCWD, proc.c_str(), page.folder, name.c_str(),
             AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  // ENOENT is read as /proc being absent, so the caller copies instead; any other failure is kept
  // in `failed` and true is returned, so no copy is tried.
  if (errno == ENOENT) return false;
  failed = records::Errno::last();
  return true;
}

// The words used in counts, the problem list and plot titles; outcome_name gives the column value
// in tables instead.
const char* outcome_words(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::summarised:
      return "summarised";
    case OutcomeKind::no_cpu_time:
      return "no CPU time";
    case OutcomeKind::bad_cpu_time:
      return "CPU time not a number";
    case OutcomeKind::bad_end:
      return "bad end";
    case OutcomeKind::no_control_file:
      return "no control file";
    case OutcomeKind::not_found:
      return "not found";
    case OutcomeKind::not_examined:
      break;
  }
  // not_examined, and any value outside the listed cases, reads as "not examined".
  return "not examined";
}

// A problem is an examined log that could not be summarised; rows that were never examined are not
// problems.
bool is_problem(OutcomeKind kind) {
  return kind != OutcomeKind::summarised && kind != OutcomeKind::not_examined;
}

// Summarised logs are split by stochastic into two marks, while the other outcomes each have a
// mark of their own.
MarkStyle style_of(OutcomeKind kind, bool stochastic) {
  switch (kind) {
    case OutcomeKind::summarised:
      return stochastic ? MarkStyle::stochastic : MarkStyle::normal;
    case OutcomeKind::no_cpu_time:
      return MarkStyle::no_cpu_time;
    case OutcomeKind::bad_cpu_time:
      return MarkStyle::bad_cpu_time;
    case OutcomeKind::bad_end:
      return MarkStyle::bad_end;
    case OutcomeKind::no_control_file:
      return MarkStyle::no_control_file;
    case OutcomeKind::not_found:
    case OutcomeKind::not_examined:
      break;
  }
  // not_examined shares the not-found mark, but html only plots examined rows.
  return MarkStyle::not_found;
}

// Lengths are stored in 16 bits, so anything over 65535 is held at 65535.
uint16_t text_bytes(size_t size) {
  return static_cast<uint16_t>(std::min<size_t>(size, UINT16_MAX));
}

// The list is left open so that kCompareLegend can add its items; html closes it with "</ul>".
constexpr std::string_view kLegend =
    "<ul class=\"legend\" aria-label=\"marks\">"
    "<li><svg viewBox=\"-6 -6 12 12\"><path class=\"s-normal\" "
    "d=\"M-4 0a4 4 0 1 0 8 0a4 4 0 1 0-8 0z\"/></svg>summarised</li>"
    "<li><svg viewBox=\"-6 -6 12 12\"><path class=\"s-stochastic\" "
    "d=\"M0-5L5 0L0 5L-5 0z\"/></svg>summarised, stochastic</li>"
    "<li><svg viewBox=\"-6 -6 12 12\"><path class=\"s-no-cpu\" "
    "d=\"M-3.6-3.6h7.2v7.2h-7.2z\"/></svg>no CPU time</li>"
    "<li><svg viewBox=\"-6 -6 12 12\"><path class=\"s-bad-cpu\" "
    "d=\"M0-4.6L4.4 3.4H-4.4z\"/></svg>CPU time not a number</li>"
    "<li><svg viewBox=\"-6 -6 12 12\"><path class=\"s-bad-end\" "
    "d=\"M-4-4L4 4M-4 4L4-4\"/></svg>bad end</li>"
    "<li><svg viewBox=\"-6 -6 12 12\"><path class=\"s-no-control\" "
    "d=\"M-4.5 0H4.5M0-4.5V4.5\"/></svg>no control file</li>"
    "<li><svg viewBox=\"-6 -6 12 12\"><path class=\"s-not-found\" "
    "d=\"M-3.6-3.6h7.2v7.2h-7.2z\"/></svg>not found</li>";
// Appended only for --compare sections, inside the legend list that kLegend opened.
constexpr std::string_view kCompareLegend =
    "<li><svg viewBox=\"-9 -9 18 18\"><circle class=\"ring-new\" "
    "r=\"8\"/></svg>new since the previous run</li>"
    "<li><svg viewBox=\"-9 -9 18 18\"><circle class=\"ring-changed\" "
    "r=\"8\"/></svg>changed</li>"
    "<li><svg viewBox=\"-6 -6 12 12\"><path class=\"s-previous\" "
    "d=\"M-4 0a4 4 0 1 0 8 0a4 4 0 1 0-8 0z\"/></svg>the previous run's "
    "value</li>";

}  // namespace

// Returns false with `mistake` set for a path naming a folder, a missing or unopenable folder, a
// folder that may not be written, or no room for a draft. Returns true with page.folder and
// page.draft open, and page.draft_in_folder telling which kind of draft it got.
bool open_page_file(const char* path, PageFile& page, std::string& mistake) {
  // Resetting first means that, after a false return, no field keeps a value from an earlier page.
  page = PageFile{};
  page.path = path;
  const std::string_view text = path;
  const std::string folder = folder_of(text, page.name, path);
  // "out/" leaves an empty name, and "out/." or ".." name folders too; all of these are refused
  // before anything is opened.
  if (*page.name == '\0' || text.ends_with("/.") || text.ends_with("/..") ||
      text == "." || text == "..") {
    mistake = "names a folder, not a file";
    return false;
  }
  // The folder is held open so that the later link, copy and rename all act in the same folder,
  // even if its path changes meanwhile.
  page.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (page.folder < 0) {
    mistake = errno == ENOENT || errno == ENOTDIR
                  ? "its folder does not exist"
                  : "its folder cannot be opened: " +
                        std::string(std::strerror(errno));
    return false;
  }
  struct stat status;
  // A target that does not yet exist is fine: fstatat just fails, and the page is created later.
  if (fstatat(page.folder, page.name, &status, 0) == 0 &&
      S_ISDIR(status.st_mode)) {
    mistake = "is a directory";
    return false;
  }
  // O_TMPFILE makes a nameless file on the folder's own file system, so that it can later be
  // linked in and renamed over the target.
  page.draft = openat(page.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (page.draft >= 0) {
    page.draft_in_folder = true;
    return true;
  }
  // These errors mean the folder refuses writes, unlike a file system that merely lacks unnamed
  // files, which falls through to the memory draft.
  if (errno == EACCES || errno == EPERM || errno == EROFS) {
    mistake =
        "its folder may not be written: " + std::string(std::strerror(errno));
    return false;
  }
  // A file system without unnamed files: the page is composed in memory
  // and copied into the folder at the end, which must let it.
  if (faccessat(page.folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    // faccessat with AT_EACCESS checks by the effective ids, since the memory draft alone would
    // not show that the folder refuses a write until the end of the run.
    mistake =
        "its folder may not be written: " + std::string(std::strerror(errno));
    return false;
  }
  // The memory draft is copied into the folder by put_page_in_place, so page.draft_in_folder stays
  // false.
  page.draft = open_draft_in_memory();
  if (page.draft < 0) {
    mistake = "no room for the page: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

// Writes the head, the title and the heading, listing `count` directories, each escaped; with
// none, the page names ".".
void start_page(const PageFile& page, const char* const* directories,
                int count) {
  // The policy blocks every source except inline style and the one script whose hash follows, so
  // no name that reached the page could add a running script.
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
      "'none'; style-src 'unsafe-inline'; script-src '";
  head.append(kScriptHash);
  head.append(
      "'\"><meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\"><title>Varnaby: ");
  if (count == 0) head.append(".");
  for (int i = 0; i < count; ++i) {
    if (i > 0) head.append(", ");
    put_text(directories[i], head);
  }
  head.append("</title><style>");
  head.append(kStyle);
  head.append("</style></head><body><h1>Varnaby: the refinement logs of ");
  if (count == 0) head.append("<code>.</code>");
  for (int i = 0; i < count; ++i) {
    if (i > 0) head.append(", ");
    head.append("<code>");
    put_text(directories[i], head);
    head.append("</code>");
  }
  head.append("</h1>\n");
  // The head goes to the draft at once, so later sections only append.
  write_to_draft(page, head);
}

// Ends the page and makes it appear at its path all at once: readers see either the old file or
// the whole new one.
void put_page_in_place(const PageFile& page) {
  // The sort script comes last so that every table exists by the time it runs.
  std::string tail = "<script>";
  tail.append(kSortScript);
  tail.append("</script></body></html>\n");
  write_to_draft(page, tail);
  // From here to the rename a signal would leave the page aside: held.
  const EndingSignalsHeld held;
  // The new page keeps the permission bits of the one it replaces.
  mode_t mode = 0666 & ~[] {
    // umask can only be read by setting it, so it is set to 0 and restored at once; with mask 022
    // the new page gets 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }();
  struct stat status;
  // An existing target passes on its permission bits, including any special bits.
  if (fstatat(page.folder, page.name, &status, 0) == 0) {
    mode = status.st_mode & 07777;
  }
  // Left by a process of the same number that was killed here: stale.
  const std::string aside = aside_name();
  // Only a stale file could have this name, since it carries this process's number; its removal
  // lets O_EXCL and linkat succeed.
  unlinkat(page.folder, aside.c_str(), 0);
  records::Errno failed = records::kSucceeded;
  // A draft in the folder is linked in; a memory draft, or a folder without /proc, is copied.
  // After a link, fchmod on the draft sets the mode of the very file now named aside.
  if (!page.draft_in_folder || !link_draft_aside(page, aside, failed)) {
    failed = copy_draft_aside(page, aside, mode);
  } else if (!failed.failed() && fchmod(page.draft, mode) != 0) {
    failed = records::Errno::last();
  }
  // renameat replaces the target in one step within the same folder; it runs only if the link or
  // copy and the mode succeeded.
  if (!failed.failed() &&
      renameat(page.folder, aside.c_str(), page.folder, page.name) != 0) {
    failed = records::Errno::last();
  }
  if (failed.failed()) {
    // On any failure the named copy is removed before the report, so no stray file is left in the
    // folder.
    unlinkat(page.folder, aside.c_str(), 0);
    report_page_failure(page, frame::ErrorNumber::write_error, failed.value());
  }
}

// PageSection --------------------------------------------------------------

PageSection::PageSection(const char* directory, bool compare, int64_t started)
    : directory_(directory), compare_(compare), started_(started) {}

// Keeps one row per outcome, with its texts packed into texts_ and its numbers in a fixed-size
// Row.
void PageSection::take(const LogOutcome& outcome, const RowChange* change) {
  Row row;
  // row.text is where this row's texts begin in texts_; html finds each of them by adding the
  // lengths in the order they are appended below.
  row.text = texts_.size();
  const TextPiece control = control_file_text(outcome);
  const TextPiece value = factor_value(outcome);
  // The order, log, control file, value and then any previous outcome, must match the accessors in
  // html.
  texts_.append(outcome.log);
  texts_.append(control);
  texts_.append(value);
  // A log of 12 bytes, no control file and a value of 5 bytes give offsets text, text+12 and
  // text+12 for the three.
  row.log_bytes = text_bytes(outcome.log.size());
  row.control_bytes = text_bytes(control.size());
  row.value_bytes = text_bytes(value.size());
  row.kind = outcome.kind;
  row.factor = outcome.factor;
  row.examined = outcome.examined;
  row.stochastic = outcome.stochastic;
  row.has_cpu_seconds = outcome.has_cpu_seconds;
  row.cpu_seconds = outcome.cpu_seconds;
  row.has_factor_number = factor_number(outcome, row.factor_number);
  row.has_file_status = outcome.has_file_status;
  row.modified = outcome.modified;
  row.size = outcome.size;
  row.entry = outcome.entry;
  // Each change is a literal: its text ends in a NUL.
  row.change = change != nullptr ? change->change.data() : nullptr;
  // Without a change record the row has no previous outcome or factor, and previous_outcome_bytes
  // keeps its initial value.
  if (change != nullptr) {
    if (const PreviousRow* previous = change->previous) {
      // The previous outcome is appended after the value, where previous_outcome_of looks for it.
      const TextPiece was = previous->column(RowColumn::outcome);
      texts_.append(was);
      row.previous_outcome_bytes = text_bytes(was.size());
      const records::FreeRealResult read =
          records::parse_free_real(previous->column(RowColumn::factor_number));
      // The previous factor counts only when the old column parsed as a number; an empty or other
      // text leaves has_previous_factor false.
      row.has_previous_factor = read.status == records::FreeRealStatus::value;
      row.previous_factor = read.value;
    }
  }
  rows_.push_back(row);
}

// A row of the previous run with no match now; every column is copied into strings this section
// owns, in RowColumn order, so the loops in html can index them by column.
void PageSection::take_gone(const PreviousRow& row) {
  std::vector<std::string>& texts = gone_.emplace_back();
  for (size_t i = 0; i < kRowColumns; ++i) {
    texts.emplace_back(row.column(static_cast<RowColumn>(i)));
  }
}

// Builds the whole section as one string: counts, problems, changes since the previous run, the
// two plots and the rows table, in that order. `lines` and `cpu_seconds` come from the caller
// because the rows alone do not hold them.
std::string PageSection::html(int32_t lines, float cpu_seconds) const {
  // Each accessor skips the lengths of the texts stored before its own, as take laid them out.
  const auto log_of = [&](const Row& row) {
    return TextPiece(texts_).substr(row.text, row.log_bytes);
  };
  const auto control_of = [&](const Row& row) {
    return TextPiece(texts_).substr(row.text + row.log_bytes,
                                    row.control_bytes);
  };
  const auto value_of = [&](const Row& row) {
    return TextPiece(texts_).substr(
        row.text + row.log_bytes + row.control_bytes, row.value_bytes);
  };
  const auto previous_outcome_of = [&](const Row& row) {
    return TextPiece(texts_).substr(
        row.text + row.log_bytes + row.control_bytes + row.value_bytes,
        row.previous_outcome_bytes);
  };
  // A large section plots bands instead of single marks, drops the legend and titles, and thins
  // the table.
  const bool large = rows_.size() >= kLargeSectionRows;

  // Counts.
  int64_t examined = 0;
  // Indexed by the OutcomeKind value, one slot per kind in the list below.
  int64_t by_kind[7] = {};
  int64_t fresh = 0;
  int64_t changed = 0;
  int64_t same = 0;
  int64_t unexamined = 0;
  // An entry of 0 stands for "none yet", so the first examined row sets the start of the plotted
  // range, and each later one moves its end.
  int32_t first_examined = 0;
  int32_t last_examined = 0;
  for (const Row& row : rows_) {
    by_kind[static_cast<size_t>(row.kind)] += 1;
    if (row.examined) {
      ++examined;
      if (first_examined == 0) first_examined = row.entry;
      last_examined = row.entry;
    }
    // Only rows with a change record feed the compare counts; the strings compared are the
    // literals take stored.
    if (row.change == nullptr) continue;
    const std::string_view change = row.change;
    if (change == "new") ++fresh;
    if (change == "changed") ++changed;
    if (change == "same") ++same;
    if (change == "unexamined") ++unexamined;
  }

  std::string out = "<section><h2>Directory <code>";
  put_text(directory_, out);
  out.append("</code></h2><p>Run made ");
  char when[32];
  // The date and the time of day are cut from the text at the positions where its layout puts
  // them.
  const TextPiece time = utc_time_text(started_, when);
  out.append(time.substr(0, 10));
  out.append(" at ");
  out.append(time.substr(11, 8));
  out.append(" UTC.</p><dl class=\"counts\">");
  // Each count is a dt/dd pair in its own div, so the flex layout keeps each label beside its
  // number.
  const auto count = [&](std::string_view label, int64_t value) {
    out.append("<div><dt>");
    out.append(label);
    out.append("</dt><dd>");
    put_decimal(value, out);
    out.append("</dd></div>");
  };
  count("listing lines", lines);
  count("examined", examined);
  for (const OutcomeKind kind :
       {OutcomeKind::summarised, OutcomeKind::no_cpu_time,
        OutcomeKind::bad_cpu_time, OutcomeKind::bad_end,
        OutcomeKind::no_control_file, OutcomeKind::not_found,
        OutcomeKind::not_examined}) {
    count(outcome_words(kind), by_kind[static_cast<size_t>(kind)]);
  }
  if (compare_) {
    count("new", fresh);
    count("changed", changed);
    count("same", same);
    count("unexamined", unexamined);
    count("gone", static_cast<int64_t>(gone_.size()));
  }
  // fixed_point_field pads to a column width; the leading spaces are cut, and when the text is all
  // spaces the min keeps the cut inside its size.
  char total[kFixedPointColumns];
  TextPiece total_text = fixed_point_field(cpu_seconds, total);
  total_text.remove_prefix(
      std::min(total_text.find_first_not_of(' '), total_text.size()));
  out.append("<div><dt>CPU total</dt><dd>");
  out.append(total_text);
  out.append(" s</dd></div></dl>");

  // Problems first.
  int64_t problems = 0;
  // Counted first so that the heading can show the number before the list.
  for (const Row& row : rows_) {
    if (is_problem(row.kind)) ++problems;
  }
  out.append("<h3>Problems (");
  put_decimal(problems, out);
  out.append(")</h3>");
  // Zero problems gives a sentence rather than an empty list.
  if (problems == 0) {
    out.append("<p>None: every examined log was summarised.</p>");
  } else {
    // A long list is folded, so that the plots stay in view; it opens
    // without a script.
    out.append(problems > kProblemsShownOpen ? "<details><summary>"
                                             : "<details open><summary>");
    out.append("every problem, in listing order</summary>");
    // Over kProblemsShownOpen problems (41 or more), the list starts folded and flows in columns;
    // up to 40 it is shown open.
    out.append(problems > kProblemsShownOpen ? "<ul class=\"problems many\">"
                                             : "<ul class=\"problems\">");
    for (const Row& row : rows_) {
      if (!is_problem(row.kind)) continue;
      out.append("<li><span class=\"tag\">");
      out.append(outcome_words(row.kind));
      out.append("</span> line ");
      put_decimal(row.entry, out);
      out.append(", <code>");
      put_text(log_of(row), out);
      out.append("</code>");
      // The control file is named only when there is one.
      if (row.control_bytes > 0) {
        out.append(", control file <code>");
        put_text(control_of(row), out);
        out.append("</code>");
      }
      out.append("</li>");
    }
    out.append("</ul></details>");
  }

  // What --compare found.
  if (compare_) {
    out.append("<h3>Since the previous run</h3>");
    // Rows marked "same" or "unexamined" are not listed, so only new, changed and gone count
    // toward this test.
    if (fresh + changed == 0 && gone_.empty()) {
      out.append("<p>Nothing new, changed or gone.</p>");
    } else {
      out.append("<ul class=\"changes\">");
      for (const Row& row : rows_) {
        if (row.change == nullptr) continue;
        const std::string_view change = row.change;
        // Only new and changed rows are listed; their values come first and any previous values
        // follow "was".
        if (change != "new" && change != "changed") continue;
        out.append("<li><span class=\"tag\">");
        out.append(change);
        out.append("</span> <code>");
        put_text(log_of(row), out);
        out.append("</code>: ");
        out.append(outcome_name(row.kind));
        if (row.has_factor_number) {
          out.append(", ");
          out.append(factor_name(row.factor));
          out.append(" ");
          out.append(real_text(row.factor_number));
        }
        // A previous outcome exists only for rows take matched to a previous row.
        if (row.previous_outcome_bytes > 0) {
          out.append("; was ");
          put_text(previous_outcome_of(row), out);
          if (row.has_previous_factor) {
            out.append(", ");
            out.append(real_text(row.previous_factor));
          }
        }
        out.append("</li>");
      }
      // Gone rows come after the current ones and show only their old outcome and number, taken
      // from the stored columns.
      for (const std::vector<std::string>& gone : gone_) {
        out.append("<li><span class=\"tag\">gone</span> <code>");
        put_text(gone[static_cast<size_t>(RowColumn::log)], out);
        out.append("</code>: was ");
        put_text(gone[static_cast<size_t>(RowColumn::outcome)], out);
        const std::string& number =
            gone[static_cast<size_t>(RowColumn::factor_number)];
        // An empty factor number in the old row is left out, not shown as a blank.
        if (!number.empty()) {
          out.append(", ");
          put_text(number, out);
        }
        out.append("</li>");
      }
      out.append("</ul>");
    }
  }

  // The plots, one after the other, so that the points of one only are
  // held at a time.
  const auto point_of = [&](const Row& row) {
    PlotPoint point;
    point.entry = row.entry;
    point.style = style_of(row.kind, row.stochastic);
    return point;
  };
  const auto title_start = [&](const Row& row) {
    return std::string(log_of(row)) + ": " + outcome_words(row.kind) + ", ";
  };
  // One point per examined row, the same count the counting loop found.
  std::vector<PlotPoint> points;
  points.reserve(static_cast<size_t>(examined));
  for (const Row& row : rows_) {
    if (!row.examined) continue;
    // Rings mark new and changed rows in both sizes of section; in a large one the loop stops
    // there.
    PlotPoint& factor = points.emplace_back(point_of(row));
    factor.has_value = row.has_factor_number;
    factor.value = row.factor_number;
    const std::string_view change = row.change != nullptr ? row.change : "";
    if (change == "new") factor.ring = MarkRing::fresh;
    if (change == "changed") factor.ring = MarkRing::changed;
    // Titles are built only for small sections, so large ones build no strings per row.
    if (large) continue;  // bands: no single marks to title
    factor.title =
        title_start(row) + (row.has_factor_number
                                ? std::string(factor_name(row.factor)) + " " +
                                      real_text(row.factor_number)
                                : std::string("no factor"));
    if (!change.empty()) factor.title += " (" + std::string(change) + ")";
    // The previous value is drawn only for a changed row with both an old and a new number, joined
    // to the new mark.
    if (row.has_factor_number && row.has_previous_factor &&
        change == "changed") {
      factor.has_previous = true;
      factor.previous = row.previous_factor;
      factor.previous_title = std::string(log_of(row)) +
                              ": previous run's value, " +
                              std::string(previous_outcome_of(row)) + ", " +
                              real_text(row.previous_factor);
    }
  }
  // With no examined row there is no range to plot, and both plots are skipped.
  if (points.empty()) {
    out.append("<p>No log was examined: nothing to plot.</p>");
  } else {
    // The legend is closed here, after any compare items, for small sections only.
    if (!large) {
      out.append(kLegend);
      if (compare_) out.append(kCompareLegend);
      out.append("</ul>");
    }
    // first_examined and last_examined bound the entry axis, so unexamined lines at either end
    // take no room.
    PlotLayout layout;
    layout.first_entry = first_examined;
    layout.last_entry = last_examined;
    layout.bands = large;
    layout.value_name = "factor";
    layout.caption =
        "The agreement factor (factor_number, Chi2 or R-F2) of each "
        "examined log in listing order; logs without one are marked on the "
        "line \xE2\x80\x9Cnone\xE2\x80\x9D.";
    layout.mark_class = "fm";
    layout.axis_class = "fa";
    layout.previous_class = "fp";
    append_plot(layout, points, out);

    // The same vector and layout serve the CPU plot; every field that differs is set again below,
    // and the rest is kept from the factor plot.
    points.clear();
    for (const Row& row : rows_) {
      if (!row.examined) continue;
      PlotPoint& seconds = points.emplace_back(point_of(row));
      seconds.has_value = row.has_cpu_seconds;
      seconds.value = row.cpu_seconds;
      if (large) continue;
      seconds.title =
          title_start(row) + (row.has_cpu_seconds
                                  ? real_text(row.cpu_seconds) + " CPU seconds"
                                  : std::string("no CPU seconds"));
    }
    layout.caption =
        "The CPU seconds of each examined log in listing order; logs "
        "without them are marked on the line \xE2\x80\x9Cnone\xE2\x80\x9D.";
    layout.value_name = "CPU seconds";
    layout.mark_class = "cm";
    layout.axis_class = "ca";
    layout.previous_class = "cp";
    append_plot(layout, points, out);
  }

  // The rows.
  const auto kept = [&](size_t i) {
    // A small section keeps every row. A large one keeps the first and last kLargeSectionEnds
    // rows, every problem, and rows marked new or changed.
    if (!large) return true;
    const Row& row = rows_[i];
    // The second test keeps any row at index size − kLargeSectionEnds or later.
    if (i < kLargeSectionEnds || i + kLargeSectionEnds >= rows_.size()) {
      return true;
    }
    if (is_problem(row.kind)) return true;
    if (row.change == nullptr) return false;
    const std::string_view change = row.change;
    return change == "new" || change == "changed";
  };
  // Counted before the table so that the note above it can give the number left out.
  size_t left_out = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!kept(i)) ++left_out;
  }
  out.append("<h3>Rows</h3>");
  // The note appears only when rows were actually dropped.
  if (left_out > 0) {
    out.append("<p class=\"note\">This table leaves out ");
    put_decimal(static_cast<int64_t>(left_out), out);
    out.append(" of ");
    put_decimal(static_cast<int64_t>(rows_.size()), out);
    out.append(
        " rows: it holds the problems, the rows that --compare marks new, "
        "changed or gone, and the first and last ");
    put_decimal(static_cast<int64_t>(kLargeSectionEnds), out);
    out.append(" rows. <code>varnaby --csv</code> gives them all.</p>");
  }
  out.append(
      "<table class=\"rows\"><thead><tr><th scope=\"col\">entry</th>"
      "<th scope=\"col\">log</th><th scope=\"col\">examined</th>"
      "<th scope=\"col\">outcome</th><th scope=\"col\">control_file</th>"
      "<th scope=\"col\">stochastic</th><th scope=\"col\">cpu_seconds</th>"
      "<th scope=\"col\">factor</th><th scope=\"col\">factor_value</th>"
      "<th scope=\"col\">factor_number</th><th scope=\"col\">modified</th>"
      "<th scope=\"col\">size</th>");
  if (compare_) out.append("<th scope=\"col\">change</th>");
  out.append("</tr></thead><tbody>\n");
  const auto cell = [&](TextPiece text) {
    out.append("<td>");
    put_text(text, out);
    out.append("</td>");
  };
  // The cells follow the heading's order; the compare cell is added only when the heading has that
  // column.
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!kept(i)) continue;
    const Row& row = rows_[i];
    out.append(is_problem(row.kind) ? "<tr class=\"problem\">" : "<tr>");
    char number[kDecimalTextBytes];
    cell(decimal_text(row.entry, number));
    out.append("<td class=\"name\">");
    put_text(log_of(row), out);
    out.append("</td>");
    cell(row.examined ? "true" : "false");
    cell(outcome_name(row.kind));
    cell(control_of(row));
    cell(row.stochastic ? "true" : "false");
    cell(row.has_cpu_seconds ? real_text(row.cpu_seconds) : "");
    cell(factor_name(row.factor));
    cell(value_of(row));
    cell(row.has_factor_number ? real_text(row.factor_number) : "");
    char time_text[32];
    // Time and size come from the file's status, and both are blank when none was read.
    cell(row.has_file_status ? utc_time_text(row.modified, time_text) : "");
    cell(row.has_file_status ? decimal_text(row.size, number) : "");
    if (compare_) cell(row.change != nullptr ? row.change : "");
    out.append("</tr>\n");
  }
  // Gone rows are always listed, below the current ones, whatever the table's size.
  for (const std::vector<std::string>& gone : gone_) {
    out.append("<tr class=\"gone\">");
    // Column 0 is not written here. The outcome cell shows kGoneOutcome, not the old outcome.
    for (size_t column = 1; column < kRowColumns; ++column) {
      const std::string& text = gone[column];
      if (column == static_cast<size_t>(RowColumn::log)) {
        out.append("<td class=\"name\">");
        put_text(text, out);
        out.append("</td>");
      } else {
        cell(column == static_cast<size_t>(RowColumn::outcome)
                 ? TextPiece(kGoneOutcome)
                 : TextPiece(text));
      }
    }
    // The last cell, in the change column, also shows kGoneOutcome.
    cell(kGoneOutcome);
    out.append("</tr>\n");
  }
  out.append("</tbody></table></section>\n");
  return out;
}

// Without a page path there is no section, and write_page_section then does nothing. The start
// time is taken now, when the section is made, so it is the time the page shows.
std::unique_ptr<PageSection> start_page_section(const RunSettings& settings) {
  if (settings.page.path == nullptr) return nullptr;
  return std::make_unique<PageSection>(
      settings.directory, settings.compare != nullptr,
      static_cast<int64_t>(std::time(nullptr)));
}

// Passes the previous run's gone rows to the section before html reads gone_, then writes the
// section to the draft; a write failure ends the run.
void write_page_section(const RunSettings& settings, PageSection* section,
                        int32_t lines, float cpu_seconds) {
  if (section == nullptr) return;
  // Gone rows exist only when there is a previous run to compare with.
  if (settings.previous != nullptr) {
    settings.previous->visit_gone_rows(
        settings.directory,
        [section](const PreviousRow& row) { section->take_gone(row); });
  }
  // The section goes to the draft in one write, after the head that start_page wrote and before
  // the tail that put_page_in_place adds.
  write_to_draft(settings.page, section->html(lines, cpu_seconds));
}

}  // namespace summary
