#include "records/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frame/testing/case_name.h"
#include "records/byte_search_versions.h"

namespace records {

// Test output names a version instead of showing its bytes. GoogleTest
// finds it by the argument's namespace, which an unnamed one is not.
void PrintTo(const SearchVersion& version, std::ostream* out);
void PrintTo(const SearchVersion& version, std::ostream* out) {
  *out << version.name;
}

namespace {

size_t plain_find(TextPiece text, TextPiece pattern) {
  const size_t mark = text.find(kEndOfFileMark);
  const size_t found = text.find(pattern);
  return std::min(std::min(mark, found), text.size());
}

struct Case {
  TextPiece text, pattern;
  size_t at;
};

const Case kCases[] = {
    {"", "CPU Time:", 0},
    {"CPU Time:", "CPU Time:", 0},
    {"xxCPU Time", "CPU Time:", 10},
    {"a\x1A"
     "CPU Time:",
     "CPU Time:", 1},
    {"CPU Time:\x1A", "CPU Time:", 0},
    // First and last bytes match but the middle does not.
    {"Cxxxxxxx:CPU Time:", "CPU Time:", 9},
    {"NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNormal end", "Normal end", 42},
    {"e", "e", 0},
    // Bytes above 0x7F are ordinary bytes, whatever the signedness of char.
    {"\x80\xFF\xFE\x81\x80\xFF\xFE\x81\x80\xFF\xFE\xFF\x81 x", "\xFF\x81", 11},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
     "\xFF\x9A\x1A",
     "\x9A", 18},
    // Neighbours of a matching byte are not matches.
    {"\x19\x1B\x19\x1B\x19\x1B\x19\x1B\x19\x1B\x19\x1B\x19\x1B\x19\x1B\x1A",
     "\x1B\x1B", 16},
    {std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0", 19),
     std::string_view("\x01\0", 2), 17},
    // A mark and a match found in the same block: the earlier one counts.
    {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxRp:xxx\x1Axxxxxxxxxxxxxxxxxxxxxxxxxx",
     "Rp:", 30},
    {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\x1ARp:xxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
     "Rp:", 30},
};

// The version the program uses is one of the versions tested below.
TEST(FindPatternOrMark, UsesTheFirstVersionThisProcessorRuns) {
  const SearchFunction chosen = search_versions().front().find;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "text '" << c.text << "'");
    EXPECT_EQ(find_pattern_or_mark(c.text, c.pattern), c.at);
    EXPECT_EQ(find_pattern_or_mark(c.text, c.pattern),
              chosen(c.text, c.pattern));
    EXPECT_EQ(find_pattern_or_mark_portable(c.text, c.pattern), c.at);
  }
  EXPECT_STREQ(search_versions().back().name, "portable");
}

// Every version of the search this processor can run gives every answer of
// the portable one.
class SearchVersionTest : public testing::TestWithParam<SearchVersion> {};

TEST_P(SearchVersionTest, FindsTheEarlierOfPatternAndMark) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "text '" << c.text << "'");
    EXPECT_EQ(GetParam().find(c.text, c.pattern), c.at);
  }
}

// Every alignment and every tail length, against a plain search and
// against the portable version.
TEST_P(SearchVersionTest, AgreesWithAPlainSearchAndThePortableVersion) {
  const SearchFunction find = GetParam().find;
  std::mt19937_64 rng(7);
  const TextPiece patterns[] = {
      "Normal end", "CPU Time:", "e",   "=> PCR  File  :",
      "Rp:",        "\xFF\x80",  "\x1B"};
  const char alphabet[] =
      "Normal endCPU Time:\x1A=> PCR  File  :Rp\x19\x1B\x80\xFF";
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 200, ' ');
    for (char& c : text) {
      c = alphabet[rng() % (sizeof alphabet - 1)];
      if (rng() % 64 == 0) c = kEndOfFileMark;
      if (rng() % 64 == 0) c = '\0';
    }
    // Mostly without marks, so that the pattern search itself is exercised.
    if (rng() % 2) std::erase(text, kEndOfFileMark);
    const TextPiece pattern = patterns[rng() % std::size(patterns)];
    const size_t offset = rng() % (text.size() + 1);
    const TextPiece piece = TextPiece(text).substr(offset);
    const size_t expected = plain_find(piece, pattern);
    ASSERT_EQ(find(piece, pattern), expected) << "round " << round;
    ASSERT_EQ(find_pattern_or_mark_portable(piece, pattern), expected)
        << "round " << round;
  }
}

// Long stretches without a candidate, then a find at every place of a block
// far into the text.
TEST_P(SearchVersionTest, FindsFarIntoALongText) {
  const SearchFunction find = GetParam().find;
  for (size_t at = 4096; at < 4096 + 70; ++at) {
    std::string text(8192, '.');
    text.replace(at, 9, "CPU Time:");
    EXPECT_EQ(find(text, "CPU Time:"), at);
    text[at + 8] = kEndOfFileMark;
    EXPECT_EQ(find(text, "CPU Time:"), at + 8);
    EXPECT_EQ(find(TextPiece(text).substr(0, at + 8), "CPU Time:"), at + 8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ThisProcessor, SearchVersionTest,
    testing::ValuesIn(std::vector<SearchVersion>(search_versions().begin(),
                                                 search_versions().end())),
    frame::CaseName());

}  // namespace
}  // namespace records
