/*
 * Checks the row writer's text helpers: float text from shortest_decimal, how compose_row quotes
 * and escapes a log name in CSV and in JSON, the non-finite CPU seconds, the year range of
 * utc_time_text, and where the file status and --compare columns fall. Each test walks a table of
 * cases and compares whole texts. compose_row's result is copied into a std::string at once, since
 * it is valid only until the next call.
 */
#include "summary/row_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

#include "frame/testing/flush_to_zero_mode.h"
#include "summary/previous_rows.h"

namespace summary {
namespace {

TEST(ShortestDecimal, ReadsBackAsTheSameFloat) {
  struct Case {
    float value;
    std::string text;
  };
  // Both NaNs give "nan", so the sign of a NaN is dropped. The bit pattern 1 is the smallest
  // subnormal float, and it must still read "1e-45" while `mode` flushes subnormals.
  const Case cases[] = {
      {123.45f, "123.45"},
      {0.1f, "0.1"},
      {1.0f, "1"},
      {-0.0f, "-0"},
      {1e20f, "1e+20"},
      {std::bit_cast<float>(uint32_t{1}), "1e-45"},  // subnormal
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "nan"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  // The run converts in its own mode, subnormals flushed to zero; the
  // tests after this one get the default mode back.
  const frame::FlushToZeroMode mode;
  for (const Case& c : cases) {
    char out[32];
    EXPECT_EQ(std::string(shortest_decimal(c.value, out)), c.text);
  }
}

// The rows below show what this outcome writes: entry 6, examined true, outcome not-examined, and
// every later column empty or null.
LogOutcome outcome_named(records::TextPiece log) {
  LogOutcome outcome;
  start_outcome(outcome, 6, log, true);
  return outcome;
}

TEST(ComposeRow, QuotesAndEscapesWhatEachFormatMust) {
  struct Case {
    std::string log;
    std::string csv_field;   // the log column as CSV writes it
    std::string json_field;  // and as JSON does
  };
  const Case cases[] = {
      {"plain.log", "plain.log", "\"plain.log\""},
      {"a,b.log", "\"a,b.log\"", "\"a,b.log\""},
      {"a\"b.log", "\"a\"\"b.log\"", "\"a\\\"b.log\""},
      {"a\rb.log", "\"a\rb.log\"", "\"a\\u000db.log\""},
      {"a\nb.log", "\"a\nb.log\"", "\"a\\u000ab.log\""},
      {"a\tb.log", "a\tb.log", "\"a\\u0009b.log\""},
      {"a\\b.log", "a\\b.log", "\"a\\\\b.log\""},
      {"caf\xc3\xa9.log", "caf\xc3\xa9.log", "\"caf\xc3\xa9.log\""},
      // Bytes that are no UTF-8 become U+FFFD in JSON, kept in CSV.
      {"caf\xe9.log", "caf\xe9.log", "\"caf\\ufffd.log\""},
      {"\xc0\xaf.log", "\xc0\xaf.log", "\"\\ufffd\\ufffd.log\""},
      {"\xed\xa0\x80.log", "\xed\xa0\x80.log", "\"\\ufffd\\ufffd\\ufffd.log\""},
      {"\xf0\x9f\x98\x80.log", "\xf0\x9f\x98\x80.log",
       "\"\xf0\x9f\x98\x80.log\""},
      {"\xf0\x9f\x98.log", "\xf0\x9f\x98.log", "\"\\ufffd\\ufffd\\ufffd.log\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    const LogOutcome outcome = outcome_named(c.log);
    // Without a change there are 13 CSV columns, directory through size, so six commas follow
    // "false".
    EXPECT_EQ(std::string(compose_row(RowFormat::csv, ".", outcome)),
              ".,6," + c.csv_field + ",true,not-examined,,false,,,,,,");
    EXPECT_EQ(std::string(compose_row(RowFormat::json, ".", outcome)),
              "{\"directory\":\".\",\"entry\":6,\"log\":" + c.json_field +
                  ",\"examined\":true,\"outcome\":\"not-examined\","
                  "\"control_file\":null,\"stochastic\":false,"
                  "\"cpu_seconds\":null,\"factor\":null,"
                  "\"factor_value\":null,\"factor_number\":null,"
                  "\"modified\":null,\"size\":null}");
  }
}

// CSV writes nan, inf and -inf bare. JSON has no literal for them, so it writes them as strings,
// while a finite value such as 2.5 stays a number.
TEST(ComposeRow, NonFiniteCpuSecondsInJsonAreStrings) {
  struct Case {
    float value;
    std::string csv;
    std::string json;
  };
  const Case cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), "nan", "\"NaN\""},
      {std::numeric_limits<float>::infinity(), "inf", "\"Infinity\""},
      {-std::numeric_limits<float>::infinity(), "-inf", "\"-Infinity\""},
      {2.5f, "2.5", "2.5"},
  };
  for (const Case& c : cases) {
    LogOutcome outcome = outcome_named("m.log");
    outcome.kind = OutcomeKind::summarised;
    outcome.has_cpu_seconds = true;
    outcome.cpu_seconds = c.value;
    const std::string csv(compose_row(RowFormat::csv, "d", outcome));
    EXPECT_EQ(csv, "d,6,m.log,true,summarised,,false," + c.csv + ",,,,,");
    const std::string json(compose_row(RowFormat::json, "d", outcome));
    // The commas on both sides make the match the whole value, not a prefix of it.
    EXPECT_NE(json.find(",\"cpu_seconds\":" + c.json + ","), std::string::npos)
        << json;
  }
}

TEST(UtcTimeText, CountsBothWaysFrom1970) {
  struct Case {
    int64_t seconds;
    std::string text;
  };
  // -86400*365-1 crosses all 365 days of 1969. 951782400 falls on a leap day. The two edge values
  // bound years 0 and 9999, one second past either gives empty text, and INT64_MAX must not
  // overflow.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {-86400 * 365 - 1, "1968-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, ""},  // five digits of year
      {-62167219201, ""},
      {INT64_MAX, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    EXPECT_EQ(std::string(utc_time_text(c.seconds, out)), c.text) << c.seconds;
  }
}

// A change adds change, previous_outcome, previous_cpu_seconds and previous_factor_number after
// size. With no previous row they are empty in CSV and null in JSON. modified -1 is one second
// before 1970, and the size needs more than 32 bits.
TEST(ComposeRow, TheStatusColumnsComeAfterTheFactor) {
  LogOutcome outcome = outcome_named("m.log");
  outcome.has_file_status = true;
  outcome.modified = -1;
  outcome.size = 1234567890123;
  const RowChange added{"new", nullptr};
  EXPECT_EQ(std::string(compose_row(RowFormat::csv, "d", outcome, &added)),
            "d,6,m.log,true,not-examined,,false,,,,,"
            "1969-12-31T23:59:59Z,1234567890123,new,,,");
  const RowChange same{"same", nullptr};
  const std::string json(compose_row(RowFormat::json, "d", outcome, &same));
  EXPECT_NE(json.find(",\"factor_number\":null,\"modified\":"
                      "\"1969-12-31T23:59:59Z\",\"size\":1234567890123,"
                      "\"change\":\"same\",\"previous_outcome\":null,"
                      "\"previous_cpu_seconds\":null,"
                      "\"previous_factor_number\":null}"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace summary
