#include "records/free_real.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "records/testing/describe.h"

namespace records {
namespace {

using namespace std::string_literals;  // for pieces that hold a NUL

// Expected outcomes, described as describe() shows what the reader gives.
std::string value(float v) { return real_bits(v); }
std::string bits(uint32_t b) { return value(std::bit_cast<float>(b)); }
const std::string kNull = "null";
const std::string kEnd = "failure 24";
const std::string kSyntax = "failure 59";
const std::string kConversion = "failure 64";

// Parses a heap copy of exactly the piece's bytes, with nothing after them,
// so that a read past the end shows under AddressSanitizer.
std::string parse(std::string_view text) {
  auto copy = std::make_unique<char[]>(text.size());
  std::memcpy(copy.get(), text.data(), text.size());
  return describe(parse_free_real(TextPiece(copy.get(), text.size())));
}

struct Case {
  std::string piece;
  std::string outcome;
};

void expect_outcomes(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "piece='" << c.piece << "'");
    EXPECT_EQ(parse(c.piece), c.outcome);
  }
}

TEST(FreeReal, ReadsTheDocumentedEdgeCases) {
  const Case cases[] = {
      {"    123.45 seconds", value(123.45f)},
      {"1.2E+02", value(120.0f)},
      {"1.5d2", value(150.0f)},
      {"1.5q2", value(150.0f)},
      {".5", value(0.5f)},
      {"5.", value(5.0f)},
      {"-0", value(-0.0f)},
      {"12,5", value(12.0f)},
      {", 7", value(7.0f)},
      {",,7", kNull},
      {"/7", kNull},
      {"3*4.5", value(4.5f)},
      {"3* ", kNull},
      {"1.5*3", kConversion},
      {"(1.5,2.5)", value(1.5f)},
      {"'12'", kConversion},
      {"'12", kSyntax},
      {".TRUE.", value(-1.0f)},
      {".t", value(-1.0f)},
      {".FALSE.", value(0.0f)},
      {".f", value(0.0f)},
      {"T", kSyntax},
      {"F", kSyntax},
      {"true", kSyntax},
      {"", kEnd},
      {"    ", kEnd},
      {" ,  ", kEnd},
      {"*****", kSyntax},
      {"12.5s", kSyntax},
      {"0:01:23", kSyntax},
      {"+", kSyntax},
      {".", kSyntax},
      {"1e+", kSyntax},
      {"1.2.3", kSyntax},
      {"1e5e3", kSyntax},
      {"+-5", kSyntax},
      {"1+2+3", kConversion},
      {"1e39", kConversion},
      {"1e-50", value(0.0f)},
      {"1e-40", value(1e-40f)},
      {"." + std::string(50, '0') + "1", value(0.0f)},
      {"1" + std::string(60, '0') + "E-10", kConversion},
      {"3.4028235e38", value(FLT_MAX)},
      {"Inf", bits(0x7F800000)},
      {"-infinity", bits(0xFF800000)},
  };
  expect_outcomes(cases);
}

TEST(FreeReal, FindsTheStartOfTheValue) {
  const Case cases[] = {
      {" \t\n 7", value(7.0f)},  // blanks, tabs and line feeds are skipped
      {"7 , 8", value(7.0f)},   {"7/8", value(7.0f)},
      {"7)", value(7.0f)},  // the rest after the value is never examined
      {"-7\t;", value(-7.0f)},  {",\t\n7", value(7.0f)},
      {", ,7", kNull},  // blanks may stand between the two commas
      {",\t,", kNull},          {",/", kNull},
      {"  /junk", kNull},       {",", kEnd},
      {"\n\t", kEnd},           {")", kSyntax},
      {" )5", kSyntax},
  };
  expect_outcomes(cases);
}

TEST(FreeReal, ReadsTrueAndFalseAfterAPoint) {
  const Case cases[] = {
      {".T", value(-1.0f)},
      {"  .tru", value(-1.0f)},
      {".F", bits(0)},  // positive zero
      {".fAlSe.,5", value(0.0f)},
      {",.T", value(-1.0f)},
      {"3*.F", value(0.0f)},
      {"-.T", kSyntax},  // with a sign it is a number field
      {".x", kSyntax},
      {"(.T,1)", kSyntax},
  };
  expect_outcomes(cases);
}

TEST(FreeReal, RejectsTextConstants) {
  const Case cases[] = {
      {"'abc'", kConversion},
      {"\"abc\"", kConversion},
      {"''", kConversion},
      {"'it''s' 5", kConversion},  // a doubled apostrophe is text
      {"\"a'b\"", kConversion},    // the other delimiter is text too
      {"'it''", kSyntax},
      {"'ab\"", kSyntax},
      {"'a\nb'", kSyntax},
      {"'a\0b'"s, kSyntax},
      {"'", kSyntax},
      {"3*'x'", kConversion},
  };
  expect_outcomes(cases);
}

TEST(FreeReal, TakesTheFirstNumberOfAPair) {
  const Case cases[] = {
      {"( -2 , 3e1 )", value(-2.0f)},
      {"(1,-inf)", value(1.0f)},
      {"(1,NaN(x))", value(1.0f)},
      {"(1,+.5d-1)", value(1.0f)},
      {"(1,2e)", value(1.0f)},
      {"(1,2-3)", value(1.0f)},
      {"(4e1, 2)junk", value(40.0f)},
      {"3*(1,2)", value(1.0f)},
      {"(1e39,2)", kConversion},  // well formed, but the value overflows
      {"(1+2+3,4)", kConversion},
      {"(", kSyntax},
      {"(1.5", kSyntax},
      {"(1.5,", kSyntax},
      {"(1.5,2.5", kSyntax},
      {"(1e39,2", kSyntax},  // ending inside a pair is a syntax error first
      {"()", kSyntax},
      {"(,2)", kSyntax},
      {"(1 2)", kSyntax},
      {"(1,)", kSyntax},
      {"(1,2,3)", kSyntax},
      {"(1,x)", kSyntax},
      {"(1,2x)", kSyntax},
      {"(1,2e+)", kSyntax},
      {"(1,Infx)", kSyntax},
      {"(1x,2)", kSyntax},
      {"(2*3,4)", kSyntax},
      {"(1,\t2)", kSyntax},  // only blanks may stand around the parts
      // A comma does not end an infinity word, so this pair has no comma.
      {"(Inf,2)", kSyntax},
      {"(Inf ,2)", bits(0x7F800000)},
  };
  expect_outcomes(cases);
}

TEST(FreeReal, SkipsRepeatCounts) {
  const Case cases[] = {
      {"-3*7", value(7.0f)},
      {"+3*7", value(7.0f)},
      {"2147483647*7", value(7.0f)},
      {"-2147483648*7", value(7.0f)},
      {"00000000000000000000003*7", value(7.0f)},
      {"3*3*7", value(7.0f)},  // the value after a count is found afresh
      {"3*\n7", value(7.0f)},  // a line feed is skipped, not a blank
      {"2*", kNull},
      {"2*\t5", kNull},
      {"2*,5", kNull},  // the count stands for the first comma
      {"2*/", kNull},
      {"2147483648*7", kConversion},
      {"-2147483649*7", kConversion},
      {"1e2*7", kConversion},
      {"1.*7", kConversion},
      {"1+2*7", kConversion},
      {"1.5x*3", kSyntax},  // the field's own checks come first
      {"*7", kSyntax},
      {"**7", kSyntax},
      {"+*7", kSyntax},
      {"3**7", kSyntax},
  };
  expect_outcomes(cases);
}

TEST(FreeReal, ChecksEachCharacterOfANumberField) {
  const Case cases[] = {
      {"1;", kSyntax},
      {"1\n", kSyntax},  // a line feed does not end a number field
      {"1\0"s, kSyntax},
      {"--1", kSyntax},
      {"1e+-1", kSyntax},
      {"1..2", kSyntax},
      {"e5", kSyntax},
      {"+e5", kSyntax},
      {"1+e5", kSyntax},  // no digit between the last sign and the letter
      {".e5", kSyntax},
      {"1d5q3", kSyntax},
      {"1a", kSyntax},
      {"1N", kSyntax},
      {"+-Inf", kSyntax},
      {"1-", kSyntax},
      {"-.", kSyntax},
      {"1e-.5", kConversion},  // passes the checks, but has no shape
      {"1.e5", value(1e5f)},
      {"-.5e-1", value(-0.05f)},
      {"1e", value(1.0f)},  // a letter without digits is exponent 0
      {"5E", value(5.0f)},
  };
  expect_outcomes(cases);
}

TEST(FreeReal, ConvertsEveryExponentForm) {
  const Case cases[] = {
      {"1.5+3", value(1500.0f)},
      {"1.5-3", value(0.0015f)},
      {"1.5e3", value(1500.0f)},
      {"1.5D-3", value(0.0015f)},
      {"1.5Q+3", value(1500.0f)},
      {"-2d", value(-2.0f)},
      {"2q", value(2.0f)},
      {"1e0000000000000000000000000000000000000005", value(1e5f)},
      {"1e999999999999", kConversion},
      {"1e-999999999999", value(0.0f)},
      {"-1e-99999999999999999999999999", value(-0.0f)},
      {"0e999999999999", value(0.0f)},
      {"-0.0e0", value(-0.0f)},
      {"+0", value(0.0f)},
      {"000.000", value(0.0f)},
      {"15e5.3", kConversion},  // a point after the exponent
      {"1.5+3+1", kConversion},
      {"1+.5", kConversion},
      {"-3.5e38", kConversion},
  };
  expect_outcomes(cases);
}

TEST(FreeReal, ReadsInfinityAndNanWords) {
  const Case cases[] = {
      {"inf", bits(0x7F800000)},
      {"+Infinity", bits(0x7F800000)},
      {"-iNfInItY", bits(0xFF800000)},
      {"Inf 5", bits(0x7F800000)},
      {"Inf)", bits(0x7F800000)},
      {"-Inf/", bits(0xFF800000)},
      {"nan", bits(0x7FC00000)},
      {"-NaN", bits(0xFFC00000)},
      {"NaN(123abc_)", bits(0x7FC00000)},
      {"NaN()", bits(0x7FC00000)},
      {"NaN(a)) x", bits(0x7FC00000)},  // the first ')' closes the word's part
      {"I", kConversion},
      {"Infin", kConversion},
      {"Infinite", kConversion},
      {"Info", kConversion},
      {"nano", kConversion},
      {"NaN(1 2)", kConversion},
      {"NaN(x", kConversion},
      {"NaN(a)b", kConversion},
      {"Inf,5", kConversion},  // neither a comma nor an asterisk ends a word
      {"Inf*2", kConversion},
  };
  expect_outcomes(cases);
}

TEST(FreeReal, NeverLooksPastThePiece) {
  struct Cut {
    std::string_view whole;
    size_t length;
    std::string outcome;
  };
  // Each piece is the head of a text whose rest would change the outcome.
  const Cut cuts[] = {
      {"12345", 2, value(12.0f)}, {"1.5e39", 5, value(1500.0f)},
      {"'ab'", 3, kSyntax},       {"(1,2)", 4, kSyntax},
      {".T", 1, kSyntax},         {"3*4", 2, kNull},
      {"Inf", 2, kConversion},    {"NaN(x)", 5, kConversion},
      {"1e+5", 3, kSyntax},       {",5", 1, kEnd},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(testing::Message()
                 << "whole='" << c.whole << "' length=" << c.length);
    EXPECT_EQ(describe(parse_free_real(c.whole.substr(0, c.length))),
              c.outcome);
  }
}

TEST(FreeReal, StoresTheValueOrKeepsTheTarget) {
  struct Read {
    std::string_view piece;
    float stored;
    bool read;  // a value, not a null one
  };
  const Read reads[] = {
      {"2.5", 2.5f, true},  {"-0", -0.0f, true},
      {",,", 42.0f, false},  // null: unchanged
      {"/", 42.0f, false},  {"3*", 42.0f, false},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(testing::Message() << "piece='" << r.piece << "'");
    float target = 42.0f;
    EXPECT_EQ(read_free_real(r.piece, target), r.read);
    EXPECT_EQ(std::bit_cast<uint32_t>(target),
              std::bit_cast<uint32_t>(r.stored));
  }
}

TEST(FreeRealDeathTest, ReportsAFailureAndEndsTheRun) {
  struct Failure {
    std::string_view piece;
    int exit_status;
  };
  const Failure failures[] = {{"  ", 24}, {"12.5s", 59}, {"1e39", 64}};
  for (const Failure& f : failures) {
    SCOPED_TRACE(testing::Message() << "piece='" << f.piece << "'");
    float target = 0.0f;
    EXPECT_EXIT(read_free_real(f.piece, target),
                testing::ExitedWithCode(f.exit_status),
                "unit -5.*Internal List-Directed Read");
  }
}

}  // namespace
}  // namespace records
