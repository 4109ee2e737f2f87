/*
 * Checks the traceback's text. It covers the header's fixed column offsets, the layout of single
 * frame lines built by append_frame_line, how TracebackWriter stops adding lines so that a closing
 * notice still fits, and how finish marks a failed walk. frame_line renders one frame alone into a
 * fresh buffer, so each expectation is compared with exact bytes.
 */
#include "frame/traceback.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace frame {
namespace {

std::string frame_line(const TracebackFrame& frame) {
  auto buffer = std::make_unique<ReportBuffer>();
  append_frame_line(*buffer, frame);
  return std::string(buffer->text());
}

TEST(Traceback, HeaderHasFixedColumns) {
  // Columns of 19, 18, 19, 12 and 19, trailing blanks included.
  EXPECT_EQ(kTracebackHeader,
            "Image              PC                Routine            "
            "Line        Source             \n");
  // 19+18+19+12+19+1 = 88 bytes; the offsets 19, 37, 56 and 68 are where frame lines start their
  // columns too.
  EXPECT_EQ(kTracebackHeader.size(), 19u + 18 + 19 + 12 + 19 + 1);
  EXPECT_EQ(kTracebackHeader.find("PC"), 19u);
  EXPECT_EQ(kTracebackHeader.find("Routine"), 19u + 18);
  EXPECT_EQ(kTracebackHeader.find("Line"), 19u + 18 + 19);
  EXPECT_EQ(kTracebackHeader.find("Source"), 19u + 18 + 19 + 12);
}

TEST(Traceback, FrameLineCutsPadsAndFillsUnknown) {
  struct Case {
    const char* what;
    TracebackFrame frame;
    std::string_view line;
  };
  const Case cases[] = {
      {"base names of image and source, padding",
       {"/usr/lib/x86_64-linux-gnu/libc.so.6", 0x7F3A12345678, "open64", 1234,
        "/build/io/open64.c"},
       "libc.so.6          00007F3A12345678  open64                   1234  "
       "open64.c\n"},
      {"nothing known",
       {"", 0, "", 0, ""},
       "Unknown            0000000000000000  Unknown               Unknown  "
       "Unknown\n"},
      {"names cut to 17, line cut to 10",
       {"libverylongimagename.so.1", 0xFFFFFFFFFFFFFFFF,
        "_ZN7records13open_line_fileEv", 123456789012, "scan_log.cc"},
       "libverylongimagen  FFFFFFFFFFFFFFFF  _ZN7records13open  1234567890  "
       "scan_log.cc\n"},
      {"names of 17 and a line of 10 exactly fill their columns",
       {"abcdefghijklmnopq", 0xA, "qponmlkjihgfedcba", 1234567890, "main.cc"},
       "abcdefghijklmnopq  000000000000000A  qponmlkjihgfedcba  1234567890  "
       "main.cc\n"},
      {"a name without a directory; a negative line is unknown",
       {"varnaby", 0x55D0C0DE1234, "", -3, ""},
       "varnaby            000055D0C0DE1234  Unknown               Unknown  "
       "Unknown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frame_line(c.frame), c.line);
  }
}

// A frame line of fixed length: 76 bytes.
constexpr TracebackFrame kUnknownFrame = {};

TEST(Traceback, StopsAtLastWholeLineThatLeavesRoomForTheNotice) {
  // 17+2+16+2+17+2+10+2 for the columns, plus "Unknown" and the newline.
  const size_t frame_bytes = frame_line(kUnknownFrame).size();
  struct Case {
    size_t room_after_header;
    int frames_shown;
  };
  // With room for three lines and the notice, the third line still leaves the notice's size free.
  // One byte less and the third line is cut back, so two show. Room for only the notice shows
  // none.
  const Case cases[] = {
      {3 * frame_bytes + kBufferFullNotice.size(), 3},
      {3 * frame_bytes + kBufferFullNotice.size() - 1, 2},
      {kBufferFullNotice.size(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "room " << c.room_after_header);
    auto buffer = std::make_unique<ReportBuffer>();
    // A report line that leaves the wanted room after the header.
    const size_t line_bytes =
        ReportBuffer::kCapacity - c.room_after_header - kTracebackHeader.size();
    // The line is line_bytes long including its newline, so line, header and the wanted room add
    // up to kCapacity.
    buffer->append(std::string(line_bytes - 1, 'x') + "\n");
    TracebackWriter writer(*buffer);
    int added = 0;
    while (writer.add(kUnknownFrame)) ++added;
    EXPECT_EQ(added, c.frames_shown);
    EXPECT_FALSE(writer.add(kUnknownFrame)) << "a full traceback stays full";
    writer.finish(true);  // the buffer-full notice already closes it

    std::string expected = std::string(line_bytes - 1, 'x') + "\n";
    expected += kTracebackHeader;
    for (int i = 0; i < c.frames_shown; ++i) expected += frame_line({});
    expected += kBufferFullNotice;
    EXPECT_EQ(buffer->text(), expected);
    // The line that did not fit leaves no overflow behind; the text ends on the notice.
    EXPECT_FALSE(buffer->overflowed());
  }
}

TEST(Traceback, FinishMarksFailedWalkAfterLastFrame) {
  struct Case {
    bool walk_failed;
    std::string_view ending;
  };
  // Without a failed walk finish appends nothing; with one, the walk-failed notice follows the
  // last frame line.
  const Case cases[] = {{false, ""}, {true, kWalkFailedNotice}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "walk_failed=" << c.walk_failed);
    auto buffer = std::make_unique<ReportBuffer>();
    TracebackWriter writer(*buffer);
    ASSERT_TRUE(writer.add(kUnknownFrame));
    writer.finish(c.walk_failed);
    EXPECT_EQ(buffer->text(), std::string(kTracebackHeader) +
                                  frame_line(kUnknownFrame) +
                                  std::string(c.ending));
  }
}

}  // namespace
}  // namespace frame
