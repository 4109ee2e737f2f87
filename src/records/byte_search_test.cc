#include "records/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace records {
namespace {

size_t plain_find(TextPiece text, TextPiece pattern) {
  const size_t mark = text.find(kEndOfFileMark);
  const size_t found = text.find(pattern);
  return std::min(std::min(mark, found), text.size());
}

TEST(FindPatternOrMark, FindsTheEarlierOfPatternAndMark) {
  struct Case {
    TextPiece text, pattern;
    size_t at;
  };
  const Case cases[] = {
      {"", "CPU Time:", 0},
      {"CPU Time:", "CPU Time:", 0},
      {"xxCPU Time", "CPU Time:", 10},
      {"a\x1A" "CPU Time:", "CPU Time:", 1},
      {"CPU Time:\x1A", "CPU Time:", 0},
      // First and last bytes match but the middle does not.
      {"Cxxxxxxx:CPU Time:", "CPU Time:", 9},
      {"NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNormal end",
       "Normal end", 42},
      {"e", "e", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text '" << c.text << "'");
    EXPECT_EQ(find_pattern_or_mark(c.text, c.pattern), c.at);
    EXPECT_EQ(find_pattern_or_mark_portable(c.text, c.pattern), c.at);
  }
}

// Every width of vector, every alignment and every tail length, against a
// plain search.
TEST(FindPatternOrMark, AgreesWithAPlainSearch) {
  std::mt19937_64 rng(7);
  const TextPiece patterns[] = {"Normal end", "CPU Time:", "e",
                                "=> PCR  File  :", "Rp:"};
  const char alphabet[] = "Normal endCPU Time:\x1A=> PCR  File  :Rp";
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 200, ' ');
    for (char& c : text) {
      c = alphabet[rng() % (sizeof alphabet - 1)];
      if (rng() % 64 == 0) c = kEndOfFileMark;
    }
    // Mostly without marks, so that the pattern search itself is exercised.
    if (rng() % 2) std::erase(text, kEndOfFileMark);
    const TextPiece pattern = patterns[rng() % std::size(patterns)];
    const size_t offset = rng() % (text.size() + 1);
    const TextPiece piece = TextPiece(text).substr(offset);
    ASSERT_EQ(find_pattern_or_mark(piece, pattern), plain_find(piece, pattern))
        << "round " << round;
    ASSERT_EQ(find_pattern_or_mark_portable(piece, pattern),
              plain_find(piece, pattern))
        << "round " << round;
  }
}

}  // namespace
}  // namespace records
