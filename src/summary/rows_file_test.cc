#include "summary/rows_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "summary/row_columns.h"

namespace summary {
namespace {

constexpr std::string_view kHeader10 =
    "directory,entry,log,examined,outcome,control_file,stochastic,"
    "cpu_seconds,factor,factor_value\n";

// A JSON row of the first ten columns, without its line feed.
const std::string kJsonRow =
    "{\"directory\":\".\",\"entry\":6,\"log\":\"m.log\",\"examined\":true,"
    "\"outcome\":\"summarised\",\"control_file\":null,\"stochastic\":false,"
    "\"cpu_seconds\":1.5,\"factor\":null,\"factor_value\":null}";

// The JSON row with `more` before its closing brace.
std::string json_row_with(std::string_view more) {
  return kJsonRow.substr(0, kJsonRow.size() - 1) + std::string(more) + "}";
}

// Reads `text` whole, then again a byte at a time: the pieces the bytes
// come in change nothing. The rows kept, or the mistake.
struct Read {
  bool read = false;
  size_t rows = 0;
  std::string mistake;
};

Read read_text(std::string_view text) {
  Read whole;
  PreviousRows rows;
  whole.read = read_rows_text(text, rows, whole.mistake);
  whole.rows = rows.size();

  PreviousRows byte_rows;
  RowsFileReader reader(byte_rows);
  bool read = true;
  for (const char c : text) {
    if (!reader.take(std::string_view(&c, 1))) {
      read = false;
      break;
    }
  }
  if (read) read = reader.finish();
  EXPECT_EQ(read, whole.read);
  EXPECT_EQ(read ? "" : reader.mistake(), whole.mistake);
  EXPECT_EQ(byte_rows.size(), whole.rows);
  return whole;
}

TEST(RowsFile, EachFormatAndTheOldColumnsAreRead) {
  struct Case {
    std::string text;
    size_t rows;
  };
  const std::string csv_row = ".,6,m.log,true,summarised,,false,1.5,,\n";
  const Case cases[] = {
      {"", 0},
      {std::string(kHeader10), 0},
      {std::string(kHeader10) + csv_row, 1},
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
      {"\xEF\xBB\xBF" + std::string(kHeader10) + csv_row, 1},
      {"\xEF\xBB\xBF", 0},
      {"\xEF\xBB\xBF" + kJsonRow, 1},
      // The longest names the rows write, every byte grown into U+FFFD.
      {std::string(kHeader10) + std::string(kLongestName / 3, '\xe9') + ",6," +
           std::string(kLongestName / 3, '\xe9') + ",true,summarised," +
           std::string(256, '\xe9') + ",false,1.5,Chi2," +
           std::string(256, '\xe9') + "\n",
       1},
      // A gone row of an earlier comparison is no row of that run.
      {std::string(kHeader10.substr(0, kHeader10.size() - 1)) +
           ",change\n.,6,m.log,true,gone,,false,,,,gone\n",
       0},
      // Rows that --compare wrote, in either format: the columns of the
      // change are columns like any other the reader does not need.
      {std::string(kHeader10.substr(0, kHeader10.size() - 1)) +
           ",factor_number,modified,size" + std::string(kCsvCompareHeader) +
           "\n.,6,m.log,true,summarised,,false,1.5,,,,,,same,summarised,1.5,"
           "\n.,7,n.log,true,gone,,false,,,,,,,gone,summarised,,\n",
       1},
      {json_row_with(",\"change\":\"changed\",\"previous_outcome\":null,"
                     "\"previous_cpu_seconds\":\"NaN\","
                     "\"previous_factor_number\":2") +
           "\n",
       1},
      // A JSON line may hold keys beyond the columns, whatever their
      // values, as a CSV row may hold more columns.
      {json_row_with(",\"x\":{}") + "\n" +
           json_row_with(",\"note\":[1,{\"a\":[null]},\"b\"]")
               .replace(kJsonRow.find("m.log"), 1, "n") +
           "\n" +
           json_row_with(",\"y\":true,\"z\":null,\"w\":-2.5e3")
               .replace(kJsonRow.find("m.log"), 1, "o"),
       3},
      // An extra column may hold anything, quoted or not.
      {"directory,entry,log,examined,outcome,control_file,stochastic,"
       "cpu_seconds,factor,factor_value,remark\n"
       ".,6,m.log,true,summarised,,false,1.5,,,\"a \"\"b\"\",\nc\"\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Read r = read_text(c.text);
    EXPECT_TRUE(r.read) << r.mistake;
    EXPECT_EQ(r.rows, c.rows);
  }
}

TEST(RowsFile, TheFirstLineThatIsNoRowIsNamed) {
  struct Case {
    std::string text;
    std::string line;  // the start of the mistake
  };
  const std::string h(kHeader10);
  const std::string ok = ".,6,m.log,true,summarised,,false,1.5,,\n";
  const std::string& j = kJsonRow;
  const Case cases[] = {
      {"hello\n", "line 1 "},
      {"directory,entry,log\n", "line 1 "},
      {"\"directory\n", "line 1 "},
      {"\n", "line 1 "},
      {h + ok + ".,7,n.log,true,summarised,,false,1.5\n", "line 3 "},
      {h + ok + ".,7,n.log,true,summarised,,false,1.5,,,\n", "line 3 "},
      {h + ok + ".,7,n.log,true,summarised,,false,1.5,,\n" +
           ".,x,o.log,true,summarised,,false,1.5,,\n",
       "line 4 "},
      {h + ".,6,m.log,yes,summarised,,false,1.5,,\n", "line 2 "},
      {h + ".,6,m.log,true,fine,,false,1.5,,\n", "line 2 "},
      {h + ".,6,m.log,true,summarised,,false,1.5s,,\n", "line 2 "},
      {h + ".,6,\"m\".log,true,summarised,,false,,,\n", "line 2 "},
      {h + ".,6,m\"x.log,true,summarised,,false,,,\n", "line 2 "},
      {h + ".,6,\"a\nb\",true,summarised,,false,,,\n.,6,m.log\n", "line 4 "},
      {h + ".,6,\"never closed,true\n", "line 2 "},
      {h + ".,6,\"m.log\"\r,true,summarised,,false,,,\n", "line 2 "},
      {h + ".,6,\"m.log\"\r", "line 2 "},
      {h + "\n", "line 2 "},
      {j + "\n" + j + "x\n", "line 2 "},
      {j + "\n\n", "line 2 "},
      {"{", "line 1 "},
      {"{}", "line 1 "},
      {"{\"directory\":\".\"}", "line 1 "},
      {"{\"directory\":[1],\"entry\":6}", "line 1 "},
      {json_row_with(",\"log\":{}"), "line 1 "},
      {json_row_with(",\"size\":[12]"), "line 1 "},
      {j.substr(0, 20) + "\\q" + j.substr(20), "line 1 "},
      {j.substr(0, 20) + "\\u12", "line 1 "},
      {j.substr(0, 20) + "\x01" + j.substr(20), "line 1 "},
      {json_row_with(",\"size\":-"), "line 1 "},
      {json_row_with(",\"size\":true"), "line 1 "},
      {json_row_with(",\"cpu_seconds\":\"Inf\""), "line 1 "},
      {j + "\n[1]\n", "line 2 "},
      {j + "\n\"row\"\n", "line 2 "},
      // No file name holds a NUL, which parts a directory from its log.
      {json_row_with(",\"log\":\"m\\u0000.log\""), "line 1 "},
      // Longer than any row writes: it could not be written again.
      {h + ".,6," + std::string(kLongestName + 1, 'm') +
           ",true,summarised,,false,1.5,,\n",
       "line 2 "},
      {h + ".," + std::string(40, '0') + "6,m.log,true,summarised,,false,,,\n",
       "line 2 "},
      // Bytes that are no UTF-8 grow threefold into U+FFFD as they are kept.
      {h + ".,6," + std::string(kLongestName / 3 + 1, '\xe9') +
           ",true,summarised,,false,1.5,,\n",
       "line 2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Read r = read_text(c.text);
    EXPECT_FALSE(r.read);
    EXPECT_EQ(r.mistake.substr(0, c.line.size()), c.line) << r.mistake;
  }
}

// Two rows of one directory and log: the earlier run had one of each, so
// the file is no rows file; both lines are named. Directories are the
// same after lexical normalisation, names after U+FFFD.
TEST(RowsFile, TwoRowsOfOneLogNameBothLines) {
  struct Case {
    std::string text;
    std::string mistake;
  };
  const std::string h(kHeader10);
  const std::string& j = kJsonRow;
  const Case cases[] = {
      {h + ".,6,m.log,true,summarised,,false,1.5,,\n"
           ".,7,n.log,true,summarised,,false,1.5,,\n"
           ".,8,m.log,false,not-examined,,false,,,\n",
       "lines 2 and 4 are both rows of the log 'm.log' in '.'"},
      {h + "series_a,6,m.log,true,summarised,,false,1.5,,\n"
           "series_b,6,m.log,true,summarised,,false,1.5,,\n"
           "\"series_a/\",6,\"x\ny\",true,summarised,,false,1.5,,\n"
           "./series_a/,9,m.log,true,summarised,,false,1.5,,\n",
       "lines 2 and 6 are both rows of the log 'm.log' in './series_a/'"},
      {h + ".,6,caf\xe9.log,true,summarised,,false,1.5,,\n"
           ".,7,caf\xef\xbf\xbd.log,true,summarised,,false,1.5,,\n",
       "lines 2 and 3 are both rows of the log 'caf\xef\xbf\xbd.log' in '.'"},
      {j + "\n" + j + "\n",
       "lines 1 and 2 are both rows of the log 'm.log' in '.'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Read r = read_text(c.text);
    EXPECT_FALSE(r.read);
    EXPECT_EQ(r.mistake, c.mistake);
  }
}

// A line may be as long as the longest row the program writes, and no
// longer: a longer one is refused before it has been read whole.
TEST(RowsFile, ALineLongerThanAnyRowIsRefused) {
  const std::string csv_head =
      "directory,entry,log,examined,outcome,control_file,stochastic,"
      "cpu_seconds,factor,factor_value,remark\n";
  const std::string csv_row = ".,6,m.log,true,summarised,,false,1.5,,,";
  const std::string json_start =
      kJsonRow.substr(0, kJsonRow.size() - 1) + ",\"remark\":\"";
  std::string other_row = kJsonRow;
  other_row.replace(other_row.find("m.log"), 1, "n");
  struct Case {
    std::string name;
    std::string head;   // before the long line
    std::string start;  // the long line, up to its filling
    std::string end;    // after its filling, with the line feed
    size_t line;
  };
  const Case cases[] = {
      {"csv", csv_head, csv_row, "\n", 2},
      {"csv, quoted", csv_head, csv_row + "\"", "\"\r\n", 2},
      {"json", "", json_start, "\"}\n", 1},
      {"json after a row", other_row + "\n", json_start, "\"}\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The line's own bytes, line feed not counted (CR counted: it is in
    // the line).
    const size_t end_bytes = c.end.size() - 1;
    const std::string longest =
        c.head + c.start +
        std::string(kLongestRow - c.start.size() - end_bytes, 'x') + c.end;
    EXPECT_TRUE(read_text(longest).read) << read_text(longest).mistake;
    const std::string longer =
        c.head + c.start +
        std::string(kLongestRow - c.start.size() - end_bytes + 1, 'x') + c.end;
    EXPECT_EQ(read_text(longer).mistake,
              "line " + std::to_string(c.line) +
                  " is not a row: longer than any row the program writes");
  }
}

// Endless input (a device such as /dev/zero, a file of gigabytes) is read
// only as far as its first line that is no row: the reader stops taking
// bytes there and has held no more than that line.
TEST(RowsFile, EndlessInputEndsAtItsFirstLineThatIsNoRow) {
  std::string valid_rows = std::string(kHeader10);
  for (int k = 1; k <= 14; ++k) {
    valid_rows +=
        ".,6,m" + std::to_string(k) + ".log,true,summarised,,false,1.5,,\n";
  }
  struct Case {
    std::string name;
    std::string start;    // the bytes before the endless ones
    std::string endless;  // repeated without end
    std::string mistake;
  };
  const Case cases[] = {
      {"zero bytes", "", std::string(4096, '\0'),
       "line 1 is not a row: longer than any row the program writes"},
      {"an endless JSON line", kJsonRow + "\n{", std::string(4096, ' '),
       "line 2 is not a row: longer than any row the program writes"},
      {"an endless quoted field", valid_rows + ".,6,\"",
       std::string(4095, 'a') + "\n",
       "line 16 is not a row: longer than any row the program writes"},
      {"rows after one that is not", valid_rows + "no row\n",
       ".,6,x.log,true,summarised,,false,1.5,,\n",
       "line 16 is not a row: not as many fields as the header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviousRows rows;
    RowsFileReader reader(rows);
    size_t taken = c.start.size();
    bool going = reader.take(c.start);
    while (going && taken < 64 * kLongestRow) {
      going = reader.take(c.endless);
      taken += c.endless.size();
    }
    EXPECT_FALSE(going);
    EXPECT_EQ(reader.mistake(), c.mistake);
    EXPECT_LE(taken, c.start.size() + kLongestRow + c.endless.size());
    EXPECT_FALSE(reader.take(c.endless));
    EXPECT_FALSE(reader.finish());
  }
}

// Whatever the bytes, reading ends with rows or a mistake, never a crash.
TEST(RowsFile, RandomDamageNeverCrashes) {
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
      PreviousRows rows;
      std::string mistake;
      if (!read_rows_text(text, rows, mistake)) {
        EXPECT_FALSE(mistake.empty());
      }
    }
  }
}

// What cannot be read at all is named with the system's reason.
TEST(RowsFile, AFileThatCannotBeReadSaysWhy) {
  struct Case {
    const char* path;
    std::string mistake;
  };
  const Case cases[] = {
      {"/no/such/rows.csv", "cannot be read: No such file or directory"},
      {"", "cannot be read: No such file or directory"},
      {"/", "cannot be read: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PreviousRows rows;
    std::string mistake;
    EXPECT_FALSE(read_rows_file(c.path, rows, mistake));
    EXPECT_EQ(mistake, c.mistake);
  }
  PreviousRows rows;
  std::string mistake;
  EXPECT_TRUE(read_rows_file("/dev/null", rows, mistake)) << mistake;
  EXPECT_EQ(rows.size(), 0u);
}

}  // namespace
}  // namespace summary
