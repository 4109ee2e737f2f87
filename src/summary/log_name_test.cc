#include "summary/log_name.h"

#include <gtest/gtest.h>

#include <string>

namespace summary {
namespace {

// A worker opens a name without looking at it first only when its listing
// line shows a regular file; anything else gets the look.
TEST(ListedAsRegularFile, OnlyTheLinesOfRegularFiles) {
  struct Case {
    std::string line;
    bool regular;
  };
  const Case cases[] = {
      {"-rw-r--r-- 1 root root 1419 Dec 13 22:00 run1.log", true},
      {"-rw-r--r--. 1 root root 1419 Dec 13 22:00 run1.log", true},
      {"-rw-rw-r--+ 1 ann lab 1419 Dec 13 22:00 run1.log", true},
      {"-rwsr-xr-x 1 root root 1419 Dec 13 22:00 run1.log", true},
      {"prw-r--r-- 1 root root 0 Dec 13 22:00 fifo.log", false},
      {"drwxr-xr-x 2 root root 4096 Dec 13 22:00 dir.log", false},
      {"lrwxrwxrwx 1 root root 8 Dec 13 22:00 link.log -> run1.log", false},
      {"crw-rw-rw- 1 root root 1, 3 Dec 13 22:00 null.log", false},
      // The rest of a name that held a line feed, on a line of its own.
      {"-half of a name.log", false},
      {"-rw-r--r--", false},
      {"-", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed_as_regular_file(c.line), c.regular) << c.line;
  }
}

TEST(LogNameIn, TheTextAfterTheLastBlank) {
  struct Case {
    std::string line;
    std::string name;
    int32_t column;
  };
  const Case cases[] = {
      {"-rw-r--r-- 1 root root 1419 Dec 13 22:00 run1.log", "run1.log", 42},
      {"lrwxrwxrwx 1 root root 8 Dec 13 22:00 l.log -> t.log", "t.log", 48},
      {"noblank.log", "noblank.log", 1},
  };
  for (const Case& c : cases) {
    int32_t column = 0;
    EXPECT_EQ(std::string(log_name_in(c.line, column)), c.name) << c.line;
    EXPECT_EQ(column, c.column) << c.line;
  }
}

}  // namespace
}  // namespace summary
