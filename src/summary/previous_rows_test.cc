#include "summary/previous_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "summary/row_writer.h"

namespace summary {
namespace {

constexpr std::string_view kHeader10 =
    "directory,entry,log,examined,outcome,control_file,stochastic,"
    "cpu_seconds,factor,factor_value\n";

std::string read_ok(std::string_view text) {
  std::string mistake;
  EXPECT_TRUE(read_previous_rows(text, mistake)) << mistake;
  return mistake;
}

std::string read_mistake(std::string_view text) {
  std::string mistake;
  EXPECT_FALSE(read_previous_rows(text, mistake)) << text;
  return mistake;
}

LogOutcome summarised(records::TextPiece log, float cpu) {
  LogOutcome outcome;
  start_outcome(outcome, 6, log, true);
  outcome.kind = OutcomeKind::summarised;
  outcome.has_cpu_seconds = true;
  outcome.cpu_seconds = cpu;
  return outcome;
}

std::vector<std::string> gone_logs;
void note_gone(const PreviousRow& row) {
  gone_logs.emplace_back(row.column(RowColumn::log));
}

TEST(PreviousRows, EachFormatAndTheOldColumnsAreRead) {
  struct Case {
    std::string text;
    size_t rows;
  };
  const Case cases[] = {
      {"", 0},
      {std::string(kHeader10), 0},
      {std::string(kHeader10) + ".,6,m.log,true,summarised,,false,1.5,,\n", 1},
      // CR LF records, a last record without a line feed.
      {"directory,entry,log,examined,outcome,control_file,stochastic,"
       "cpu_seconds,factor,factor_value\r\n.,6,m.log,true,summarised,,false,"
       "1.5,,\r\n.,7,n.log,true,bad-end,,false,,,",
       2},
      // Columns in another order, one unknown: found by name.
      {"log,directory,x,entry,examined,outcome,control_file,stochastic,"
       "cpu_seconds,factor,factor_value\n\"a,\"\"b\nc\",.,?,6,true,"
       "not-found,,false,,,\n",
       1},
      {"{\"directory\":\".\",\"entry\":6,\"log\":\"m.log\",\"examined\":true,"
       "\"outcome\":\"summarised\",\"control_file\":null,\"stochastic\":false,"
       "\"cpu_seconds\":\"NaN\",\"factor\":\"Chi2\",\"factor_value\":\"1.5\","
       "\"factor_number\":1.5,\"modified\":\"1969-12-31T23:59:59Z\","
       "\"size\":12}\n",
       1},
      // Saved again by a spreadsheet: a byte order mark in front.
      {"\xEF\xBB\xBF" + std::string(kHeader10) +
           ".,6,m.log,true,summarised,,false,1.5,,\n",
       1},
      // A gone row of an earlier comparison is no row of that run.
      {std::string(kHeader10.substr(0, kHeader10.size() - 1)) +
           ",change\n.,6,m.log,true,gone,,false,,,,gone\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    read_ok(c.text);
    EXPECT_EQ(previous_row_count(), c.rows);
  }
}

TEST(PreviousRows, TheFirstLineThatIsNoRowIsNamed) {
  struct Case {
    std::string text;
    std::string line;  // the start of the mistake
  };
  const std::string h(kHeader10);
  const std::string ok = ".,6,m.log,true,summarised,,false,1.5,,\n";
  const std::string j =
      "{\"directory\":\".\",\"entry\":6,\"log\":\"m.log\",\"examined\":true,"
      "\"outcome\":\"summarised\",\"control_file\":null,\"stochastic\":false,"
      "\"cpu_seconds\":1.5,\"factor\":null,\"factor_value\":null}";
  const Case cases[] = {
      {"hello\n", "line 1 "},
      {"directory,entry,log\n", "line 1 "},
      {"\"directory\n", "line 1 "},
      {h + ok + ".,7,n.log,true,summarised,,false,1.5\n", "line 3 "},
      {h + ok + ok + ".,x,n.log,true,summarised,,false,1.5,,\n", "line 4 "},
      {h + ".,6,m.log,yes,summarised,,false,1.5,,\n", "line 2 "},
      {h + ".,6,m.log,true,fine,,false,1.5,,\n", "line 2 "},
      {h + ".,6,m.log,true,summarised,,false,1.5s,,\n", "line 2 "},
      {h + ".,6,\"m\".log,true,summarised,,false,,,\n", "line 2 "},
      {h + ".,6,m\"x.log,true,summarised,,false,,,\n", "line 2 "},
      {h + ".,6,\"a\nb\",true,summarised,,false,,,\n.,6,m.log\n", "line 4 "},
      {h + ".,6,\"never closed,true\n", "line 2 "},
      {h + "\n", "line 2 "},
      {j + "\n" + j + "x\n", "line 2 "},
      {j + "\n\n", "line 2 "},
      {"{", "line 1 "},
      {"{}", "line 1 "},
      {"{\"directory\":\".\"}", "line 1 "},
      {"{\"directory\":[1],\"entry\":6}", "line 1 "},
      {j.substr(0, j.size() - 1) + ",\"x\":{}}", "line 1 "},
      {j.substr(0, 20) + "\\q" + j.substr(20), "line 1 "},
      {j.substr(0, 20) + "\\u12", "line 1 "},
      {j.substr(0, 20) + "\x01" + j.substr(20), "line 1 "},
      {j.substr(0, j.size() - 1) + ",\"size\":-}", "line 1 "},
      {j.substr(0, j.size() - 1) + ",\"size\":true}", "line 1 "},
      {j.substr(0, j.size() - 1) + ",\"cpu_seconds\":\"Inf\"}", "line 1 "},
      // Longer than any row writes: it could not be written again.
      {h + ".,6," + std::string(3 * 4096 + 1, 'm') +
           ",true,summarised,,false,1.5,,\n",
       "line 2 "},
      {h + ".," + std::string(40, '0') + "6,m.log,true,summarised,,false,,,\n",
       "line 2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string mistake = read_mistake(c.text);
    EXPECT_EQ(mistake.substr(0, c.line.size()), c.line) << mistake;
    EXPECT_EQ(previous_row_count(), 0u);
  }
}

// Whatever the bytes, reading ends with rows or a mistake, never a crash.
TEST(PreviousRows, RandomDamageNeverCrashes) {
  const std::string csv =
      std::string(kHeader10) +
      ".,6,\"a,\"\"b\",true,summarised,x.pcr,false,1.5,Chi2,\"2.0  GoF\"\n";
  const std::string json =
      "{\"directory\":\".\",\"entry\":6,\"log\":\"\\ud83d\\ude00\\ufffd\","
      "\"examined\":true,\"outcome\":\"summarised\",\"control_file\":null,"
      "\"stochastic\":false,\"cpu_seconds\":1.5e3,\"factor\":null,"
      "\"factor_value\":null}\n";
  std::mt19937 random(25);
  for (const std::string& good : {csv, json}) {
    for (int round = 0; round < 4000; ++round) {
      std::string text = good;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = random() % text.size();
        switch (random() % 3) {
          case 0:
            text[at] = static_cast<char>(random() % 256);
            break;
          case 1:
            text.erase(at, 1 + random() % 8);
            break;
          default:
            text.insert(at, 1, "\",\\{}\n\r:u0"[random() % 11]);
        }
      }
      std::string mistake;
      if (!read_previous_rows(text, mistake)) {
        EXPECT_FALSE(mistake.empty());
      }
    }
  }
}

TEST(PreviousRows, RowsMatchByDirectoryAndLogNeverByEntry) {
  read_ok(std::string(kHeader10) +
          ".,6,same.log,true,summarised,,false,1.5,,\n"
          ".,7,changed.log,true,summarised,,false,1.5,,\n"
          ".,8,gone.log,true,summarised,,false,1.5,,\n"
          "other,9,new.log,true,summarised,,false,1.5,,\n"
          ".,9,caf\xe9.log,true,summarised,,false,nan,,\n");
  EXPECT_STREQ(change_of(".", summarised("changed.log", 2.5f)), "changed");
  EXPECT_STREQ(change_of(".", summarised("same.log", 1.5f)), "same");
  EXPECT_STREQ(change_of(".", summarised("new.log", 1.5f)), "new");
  // A byte that is no UTF-8 matches the U+FFFD the JSON rows write for it.
  EXPECT_STREQ(change_of(".", summarised("caf\xef\xbf\xbd.log", NAN)), "same");
  gone_logs.clear();
  visit_gone_rows(".", note_gone);
  EXPECT_EQ(gone_logs, std::vector<std::string>{"gone.log"});
  gone_logs.clear();
  visit_gone_rows("other", note_gone);
  EXPECT_EQ(gone_logs, std::vector<std::string>{"new.log"});
}

TEST(PreviousRows, GoneRowsKeepTheirColumnsInEitherFormat) {
  read_ok(
      "{\"directory\":\".\",\"entry\":8,\"log\":\"a\\\"b\\u00e9\\ud800.log\","
      "\"examined\":true,\"outcome\":\"summarised\",\"control_file\":\"x.pcr\","
      "\"stochastic\":true,\"cpu_seconds\":\"-Infinity\",\"factor\":\"R-F2\","
      "\"factor_value\":\"4.5\",\"factor_number\":4.5,"
      "\"modified\":\"2026-01-02T03:04:05Z\",\"size\":120}\n");
  static const PreviousRow* seen = nullptr;
  visit_gone_rows(".", [](const PreviousRow& row) { seen = &row; });
  const PreviousRow* gone = seen;
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(std::string(compose_gone_row(RowFormat::csv, *gone)),
            ".,8,\"a\"\"b\xc3\xa9\xef\xbf\xbd.log\",true,gone,x.pcr,true,-inf,"
            "R-F2,4.5,4.5,2026-01-02T03:04:05Z,120,gone");
  EXPECT_EQ(std::string(compose_gone_row(RowFormat::json, *gone)),
            "{\"directory\":\".\",\"entry\":8,\"log\":\"a\\\"b\xc3\xa9\xef\xbf"
            "\xbd.log\",\"examined\":true,\"outcome\":\"gone\","
            "\"control_file\":\"x.pcr\",\"stochastic\":true,"
            "\"cpu_seconds\":\"-Infinity\",\"factor\":\"R-F2\","
            "\"factor_value\":\"4.5\",\"factor_number\":4.5,"
            "\"modified\":\"2026-01-02T03:04:05Z\",\"size\":120,"
            "\"change\":\"gone\"}");
}

}  // namespace
}  // namespace summary
