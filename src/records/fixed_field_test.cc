#include "records/fixed_field.h"

#include <gtest/gtest.h>

#include <string>

namespace records {
namespace {

std::string text_of(TextPiece piece) { return std::string(piece); }

TEST(AssignText, CutsOrPadsToTheWidth) {
  FixedField<150> wide;
  assign_text(wide.ref(), "abcd");
  EXPECT_EQ(text_of(wide.piece()), "abcd" + std::string(146, ' '));

  const std::string long_text = std::string(100, 'x') + std::string(50, 'y');
  FixedField<50> narrow;
  assign_text(narrow.ref(), long_text);
  EXPECT_EQ(text_of(narrow.piece()), std::string(50, 'x'));

  assign_text(narrow.ref(), " ");  // the one-blank literal empties a field
  EXPECT_EQ(text_of(narrow.piece()), std::string(50, ' '));
}

TEST(AssignText, SourceMayBeARangeOfTheTarget) {
  FixedField<10> field(TextPiece("0123456789"));
  assign_text(field.ref(), column_piece(field.piece(), 3, 10));
  EXPECT_EQ(text_of(field.piece()), "23456789  ");
}

TEST(TrimmedLength, OnlyTheSpaceIsABlank) {
  struct Case {
    TextPiece text;
    int32_t length;
  };
  const Case cases[] = {
      {"", 0},
      {"          ", 0},
      {"ab        ", 2},
      {"ab\t", 3},  // a tab is content
      {TextPiece("ab\0 ", 4), 3},
      {"  a", 3},  // leading blanks count
      // Across the eight-blank steps: content at each place of a word.
      {"x                        ", 1},
      {"       x                 ", 8},
      {"        x                ", 9},
      {TextPiece("        \0       ", 16), 9},
      {"a                \t       ", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text='" << c.text << "'");
    EXPECT_EQ(trimmed_length(c.text), c.length);
    EXPECT_EQ(trim_text(c.text).size(), static_cast<size_t>(c.length));
  }
}

// A wide field is passed over in steps of 32 and 8 columns from its end:
// the last content is found at every column, whatever it is.
TEST(TrimmedLength, FindsTheLastContentAtEveryColumnOfAWideField) {
  for (const char content : {'x', '\t', '\0', '\x80'}) {
    for (size_t width : {size_t{70}, size_t{71}, size_t{4864}}) {
      for (size_t column = 1; column <= width; ++column) {
        std::string text(width, ' ');
        text[column - 1] = content;
        ASSERT_EQ(trimmed_length(TextPiece(text)), static_cast<int32_t>(column))
            << "width " << width << ", content at column " << column;
      }
    }
  }
}

TEST(AdjustLeft, MovesLeadingBlanksToTheEnd) {
  struct Case {
    TextPiece text, adjusted;
  };
  const Case cases[] = {
      {"  ab ", "ab   "}, {"     ", "     "}, {"", ""},
      {"\tab", "\tab"},  // a tab is not a blank: nothing moves
      {"abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text='" << c.text << "'");
    char out[16];
    EXPECT_EQ(text_of(adjust_left(c.text, out)), c.adjusted);
  }
}

TEST(FindText, ReportsFirstOrLastStartingColumn) {
  struct Case {
    TextPiece text, pattern;
    bool from_back;
    int32_t column;
  };
  const Case cases[] = {
      {"a b c", " ", false, 2},
      {"a b c", " ", true, 4},
      {"abc", " ", false, 0},
      {"abc", " ", true, 0},
      {"aaaa", "aaa", true, 2},  // occurrences may overlap
      {"aaaa", "aaa", false, 1},
      {"abc", "", false, 1},  // an empty pattern matches before column 1
      {"abc", "", true, 4},   // ... and after the last column
      {"", "", true, 1},
      {"", "a", false, 0},
      {"ab", "abc", false, 0},  // longer than the text: no match
      {"CPU time: CPU Time:", "CPU Time:", false, 11},  // case counts
      {TextPiece("a\0b", 3), TextPiece("\0", 1), false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text='" << c.text << "' pattern='"
                                    << c.pattern << "' back=" << c.from_back);
    EXPECT_EQ(find_text(c.text, c.pattern, c.from_back), c.column);
  }
}

TEST(ColumnPiece, ClampsToTheField) {
  const TextPiece field = "abcdefghij";
  struct Case {
    int32_t first, last;
    TextPiece piece;
  };
  const Case cases[] = {
      {1, 10, "abcdefghij"}, {3, 5, "cde"}, {5, 4, ""},    {11, 10, ""},
      {12, 30, ""},          {9, 20, "ij"}, {10, 10, "j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    const TextPiece piece = column_piece(field, c.first, c.last);
    EXPECT_EQ(piece, c.piece);
    // Even an empty piece points into the field.
    EXPECT_GE(piece.data(), field.data());
    EXPECT_LE(piece.data() + piece.size(), field.data() + field.size());
  }
}

TEST(ConcatText, PrefixingAFieldToItselfShiftsItRight) {
  FixedField<150> field(TextPiece("abc.pcr"));
  concat_text(field.ref(), {"Normal end for ", field.piece()});
  EXPECT_EQ(text_of(field.piece()),
            "Normal end for abc.pcr" + std::string(128, ' '));

  std::string full;
  for (int i = 0; i < 150; ++i) full += static_cast<char>('A' + i % 26);
  FixedField<150> full_field{TextPiece(full)};
  concat_text(full_field.ref(), {"Normal end for ", full_field.piece()});
  // The old text's last 15 columns are lost.
  EXPECT_EQ(text_of(full_field.piece()),
            "Normal end for " + full.substr(0, 135));
}

TEST(ConcatText, JoinsPiecesCutAtTheWidth) {
  FixedField<8> field;
  concat_text(field.ref(), {"ab", "", "cd"});
  EXPECT_EQ(text_of(field.piece()), "abcd    ");
  concat_text(field.ref(), {"abcdef", "ghij", "never read"});
  EXPECT_EQ(text_of(field.piece()), "abcdefgh");
  // A piece taken from the middle of the target itself.
  concat_text(field.ref(), {column_piece(field.piece(), 3, 5), "-",
                            column_piece(field.piece(), 1, 2)});
  EXPECT_EQ(text_of(field.piece()), "cde-ab  ");
}

}  // namespace
}  // namespace records
