/*
 * Tests PreviousRows by reading rows text through read_rows_text() and then asking change_of(),
 * visit_gone_rows(), has_rows_of() and directories() about it. Between them they cover matching by
 * directory and log, lexical directory normalisation, UTF-8 replacement of bad bytes, the
 * unexamined counts, the columns gone rows are written with, the longest rows and a large index.
 * Order matters within each test: change_of() marks rows matched, so gone_of() called after it
 * sees only the rows no call matched.
 */
#include "summary/previous_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "summary/row_writer.h"
#include "summary/rows_file.h"

namespace summary {
namespace {

// The first ten columns only, so rows read with it have no factor_number, modified or size.
constexpr std::string_view kHeader10 =
    "directory,entry,log,examined,outcome,control_file,stochastic,"
    "cpu_seconds,factor,factor_value\n";

// A failed read fails the test and prints the reader's message.
void read_ok(std::string_view text, PreviousRows& rows) {
  std::string mistake;
  EXPECT_TRUE(read_rows_text(text, rows, mistake)) << mistake;
}

// The composed row in RowsSayWhatThePreviousRowWas shows the 6 given here as the entry.
LogOutcome summarised(records::TextPiece log, float cpu) {
  LogOutcome outcome;
  start_outcome(outcome, 6, log, true);
  outcome.kind = OutcomeKind::summarised;
  outcome.has_cpu_seconds = true;
  outcome.cpu_seconds = cpu;
  return outcome;
}

LogOutcome not_examined(records::TextPiece log) {
  LogOutcome outcome;
  start_outcome(outcome, 1, log, false);
  return outcome;
}

// visit_gone_rows() takes a callback, so the logs it reports are gathered in this vector and
// gone_of() clears it before each walk.
std::vector<std::string> gone_logs;
void note_gone(const PreviousRow& row) {
  gone_logs.emplace_back(row.column(RowColumn::log));
}

std::vector<std::string> gone_of(const PreviousRows& rows,
                                 const char* directory) {
  gone_logs.clear();
  rows.visit_gone_rows(directory, note_gone);
  return gone_logs;
}

TEST(PreviousRows, RowsMatchByDirectoryAndLogNeverByEntry) {
  PreviousRows rows;
  read_ok(std::string(kHeader10) +
              ".,6,same.log,true,summarised,,false,1.5,,\n"
              ".,7,changed.log,true,summarised,,false,1.5,,\n"
              ".,8,gone.log,true,summarised,,false,1.5,,\n"
              "other,9,new.log,true,summarised,,false,1.5,,\n"
              ".,9,caf\xe9.log,true,summarised,,false,nan,,\n",
          rows);
  // CPU time 2.5 against the stored 1.5 makes the row changed.
  EXPECT_EQ(rows.change_of(".", summarised("changed.log", 2.5f)).change,
            "changed");
  EXPECT_EQ(rows.change_of(".", summarised("same.log", 1.5f)).change, "same");
  // new.log is kept only for "other", so in "." it is new, and it stays gone for "other".
  EXPECT_EQ(rows.change_of(".", summarised("new.log", 1.5f)).change, "new");
  // A byte that is no UTF-8 matches the U+FFFD the JSON rows write for it.
  EXPECT_EQ(rows.change_of(".", summarised("caf\xef\xbf\xbd.log", NAN)).change,
            "same");
  // gone.log is the one row of "." that no call matched.
  EXPECT_EQ(gone_of(rows, "."), std::vector<std::string>{"gone.log"});
  EXPECT_EQ(gone_of(rows, "other"), std::vector<std::string>{"new.log"});
}

TEST(PreviousRows, DirectoriesCompareLexicallyNormal) {
  struct Case {
    std::string directory;
    std::string compared;
  };
  const Case cases[] = {
      {"series_a", "series_a"},
      {"series_a/", "series_a"},
      {"./series_a", "series_a"},
      {".//series_a//./", "series_a"},
      {"a/./b/.", "a/b"},
      {".", "."},
      {"./", "."},
      {"./.", "."},
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/./srv//x/", "/srv/x"},
      // ".." stays: lexically, a/.. need not be where a is.
      {"../series_a", "../series_a"},
      {"a/../b", "a/../b"},
  };
  // Each case names its input, so a failure shows which one.
  for (const Case& c : cases) {
    EXPECT_EQ(compared_directory(c.directory), c.compared) << c.directory;
  }

  PreviousRows rows;
  read_ok(std::string(kHeader10) +
              "./series_a/,6,m.log,true,summarised,,false,1.5,,\n"
              "./series_a/,7,n.log,true,summarised,,false,1.5,,\n"
              "series_b//,6,m.log,true,summarised,,false,1.5,,\n"
              ".,6,m.log,true,summarised,,false,1.5,,\n"
              "series_b,7,n.log,true,summarised,,false,1.5,,\n",
          rows);
  // "./series_a/" and "series_a" compare as one directory.
  EXPECT_EQ(rows.change_of("series_a", summarised("m.log", 1.5f)).change,
            "same");
  // "./" compares as ".", matching the row kept under ".".
  EXPECT_EQ(rows.change_of("./", summarised("m.log", 1.5f)).change, "same");
  EXPECT_TRUE(rows.has_rows_of("series_a//"));
  EXPECT_TRUE(rows.has_rows_of("./series_b"));
  // An empty directory compares as ".", which has a row.
  EXPECT_TRUE(rows.has_rows_of(""));
  EXPECT_FALSE(rows.has_rows_of("series_c"));
  // A leading slash is kept, so "/series_a" is a different directory from "series_a".
  EXPECT_FALSE(rows.has_rows_of("/series_a"));
  EXPECT_EQ(gone_of(rows, "series_a/."), std::vector<std::string>{"n.log"});
  // "series_b//" and "series_b" are one directory, and its gone rows come in the order they were
  // read.
  EXPECT_EQ(gone_of(rows, "./series_b"),
            (std::vector<std::string>{"m.log", "n.log"}));
  // Each directory once, as its first row names it.
  const std::vector<records::TextPiece> directories = rows.directories();
  // "series_b" is not listed again, since "series_b//" already named that directory.
  EXPECT_EQ(directories, (std::vector<records::TextPiece>{"./series_a/",
                                                          "series_b//", "."}));
}

// A log not examined in this run or in PREVIOUS compares nothing: its
// row is unexamined, whatever it holds, and says what PREVIOUS had.
TEST(PreviousRows, ALogNotExaminedInEitherRunIsUnexamined) {
  PreviousRows rows;
  read_ok(std::string(kHeader10) +
              ".,1,a.log,false,not-examined,,false,,,\n"
              ".,2,b.log,false,not-examined,,false,,,\n"
              ".,6,c.log,true,summarised,c.pcr,false,2.5,Chi2,1.50\n"
              ".,7,d.log,true,summarised,d.pcr,false,2.5,Chi2,1.50\n",
          rows);
  struct Case {
    LogOutcome outcome;
    std::string change;
    std::string previous_outcome;  // "-" for no previous row
  };
  // a.log is unexamined in both runs, b.log only in PREVIOUS, c.log only in this run; d.log is
  // examined in both with CPU time 3.5 against 2.5; e.log has no previous row.
  const Case cases[] = {
      {not_examined("a.log"), "unexamined", "not-examined"},
      {summarised("b.log", 2.5f), "unexamined", "not-examined"},
      {not_examined("c.log"), "unexamined", "summarised"},
      {summarised("d.log", 3.5f), "changed", "summarised"},
      {not_examined("e.log"), "new", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.outcome.log));
    const RowChange change = rows.change_of(".", c.outcome);
    EXPECT_EQ(change.change, c.change);
    EXPECT_EQ(change.previous == nullptr
                  ? "-"
                  : std::string(change.previous->column(RowColumn::outcome)),
              c.previous_outcome);
  }
  // Three unexamined (a, b and c) out of five compared.
  EXPECT_EQ(rows.unexamined_rows(), 3u);
  EXPECT_EQ(rows.compared_rows(), 5u);
  // Every kept row was asked about and marked matched, unexamined ones included, so none is gone.
  EXPECT_EQ(gone_of(rows, "."), std::vector<std::string>{});
}

TEST(PreviousRows, RowsSayWhatThePreviousRowWas) {
  PreviousRows rows;
  read_ok(std::string(kHeader10) +
              ".,6,m.log,true,summarised,m.pcr,false,2.5,Chi2,1.50\n",
          rows);
  LogOutcome outcome = summarised("m.log", 3.0f);
  const RowChange change = rows.change_of(".", outcome);
  // The change columns at the end read changed, the previous outcome and the previous CPU time
  // 2.5; the previous factor number is empty because the ten-column header has none.
  EXPECT_EQ(std::string(compose_row(RowFormat::csv, ".", outcome, &change)),
            ".,6,m.log,true,summarised,,false,3,,,,,,changed,summarised,2.5,");
  const RowChange added = rows.change_of(".", summarised("n.log", 3.0f));
  const std::string json(compose_row(RowFormat::json, ".", outcome, &added));
  // A new row has no previous row, so its previous columns are null.
  EXPECT_TRUE(json.ends_with(
      ",\"size\":null,\"change\":\"new\",\"previous_outcome\":null,"
      "\"previous_cpu_seconds\":null,\"previous_factor_number\":null}"))
      << json;
}

TEST(PreviousRows, GoneRowsKeepTheirColumnsInEitherFormat) {
  PreviousRows rows;
  read_ok(
      "{\"directory\":\".\",\"entry\":8,\"log\":\"a\\\"b\\u00e9\\ud800.log\","
      "\"examined\":true,\"outcome\":\"summarised\",\"control_file\":\"x.pcr\","
      "\"stochastic\":true,\"cpu_seconds\":\"-Infinity\",\"factor\":\"R-F2\","
      "\"factor_value\":\"4.5\",\"factor_number\":4.5,"
      "\"modified\":\"2026-01-02T03:04:05Z\",\"size\":120}\n",
      rows);
  // The lambda captures nothing and reports the row through this static.
  static const PreviousRow* seen = nullptr;
  rows.visit_gone_rows(".", [](const PreviousRow& row) { seen = &row; });
  const PreviousRow* gone = seen;
  ASSERT_NE(gone, nullptr);
  // The CSV log is quoted with its quote doubled, the outcome becomes gone and the previous
  // outcome keeps summarised.
  EXPECT_EQ(std::string(compose_gone_row(RowFormat::csv, *gone)),
            ".,8,\"a\"\"b\xc3\xa9\xef\xbf\xbd.log\",true,gone,x.pcr,true,-inf,"
            "R-F2,4.5,4.5,2026-01-02T03:04:05Z,120,gone,summarised,-inf,4.5");
  EXPECT_EQ(std::string(compose_gone_row(RowFormat::json, *gone)),
            "{\"directory\":\".\",\"entry\":8,\"log\":\"a\\\"b\xc3\xa9\xef\xbf"
            "\xbd.log\",\"examined\":true,\"outcome\":\"gone\","
            "\"control_file\":\"x.pcr\",\"stochastic\":true,"
            "\"cpu_seconds\":\"-Infinity\",\"factor\":\"R-F2\","
            "\"factor_value\":\"4.5\",\"factor_number\":4.5,"
            "\"modified\":\"2026-01-02T03:04:05Z\",\"size\":120,"
            "\"change\":\"gone\",\"previous_outcome\":\"summarised\","
            "\"previous_cpu_seconds\":\"-Infinity\","
            "\"previous_factor_number\":4.5}");
}

// A gone row is written again whatever PREVIOUS held: the longest names
// and texts, of the bytes JSON writes longest (six for one), with the
// longest other columns.
TEST(PreviousRows, TheLongestRowsAreWrittenAgainAsGoneRows) {
  // Names of kLongestName control bytes and texts of 384 bytes written twice, the bytes that JSON
  // writes as six each.
  const std::string name(kLongestName, '\x01');
  const std::string text(3 * 256 / 2, '\x02');
  PreviousRows rows;
  // The header loses its newline and gains the three later columns, so the row can fill all
  // thirteen.
  read_ok(std::string(kHeader10.substr(0, kHeader10.size() - 1)) +
              ",factor_number,modified,size\n\"" + name + "\"," +
              std::string(32, '9') + ",\"" + name + "\",false,not-examined,\"" +
              text + text + "\",false,-1.17549435e-38,Chi2,\"" + text + text +
              "\"," + std::string(64, '1') + "," + std::string(32, 'x') + "," +
              std::string(32, '7') + "\n",
          rows);
  static const PreviousRow* seen = nullptr;
  rows.visit_gone_rows(name.c_str(),
                       [](const PreviousRow& row) { seen = &row; });
  ASSERT_NE(seen, nullptr);
  for (const RowFormat format : {RowFormat::csv, RowFormat::json}) {
    const std::string row(compose_gone_row(format, *seen));
    EXPECT_GT(row.size(), 2 * name.size() + 2 * text.size());
    // Each format, even at this size, stays within kLongestRow.
    EXPECT_LE(row.size(), kLongestRow);
  }
}

// The index holds many rows, each found again and none twice.
TEST(PreviousRows, EveryRowOfALargeFileIsFound) {
  std::string text(kHeader10);
  // 5000 rows spread over d0 to d6 make the table grow from 64 slots through every doubling up to
  // 16384.
  constexpr int kRows = 5000;
  for (int k = 0; k < kRows; ++k) {
    text += "d" + std::to_string(k % 7) + ",6,m" + std::to_string(k) +
            ".log,true,summarised,,false,1.5,,\n";
  }
  PreviousRows rows;
  read_ok(text, rows);
  ASSERT_EQ(rows.size(), size_t{kRows});
  for (int k = 0; k < kRows; k += 3) {
    // The directory is asked for as "./dK/", which compares the same as the "dK" the rows were
    // read with.
    const std::string directory = "./d" + std::to_string(k % 7) + "/";
    const std::string log = "m" + std::to_string(k) + ".log";
    const RowChange change =
        rows.change_of(directory.c_str(), summarised(log, 1.5f));
    ASSERT_EQ(change.change, "same") << log;
    EXPECT_EQ(change.previous->line, size_t(k) + 2);
  }
  // m0.log was kept under d0 only, so under d1 it is new.
  EXPECT_EQ(rows.change_of("d1", summarised("m0.log", 1.5f)).change, "new");
}

}  // namespace
}  // namespace summary
