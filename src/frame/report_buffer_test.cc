/*
 * Checks the report buffer's number formatting, its cutting at capacity, truncation afterwards,
 * and that write_to hands a full buffer over as a single write. Each case builds a fresh buffer.
 */
#include "frame/report_buffer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace frame {
namespace {

TEST(ReportBuffer, AppendsDecimal) {
  struct Case {
    int64_t value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {-5, "-5"},
      {603, "603"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The buffer holds a 16384-byte array, so it is put on the heap and made anew for each case,
    // starting empty.
    auto buffer = std::make_unique<ReportBuffer>();
    buffer->append_decimal(c.value);
    EXPECT_EQ(buffer->text(), c.text);
  }
}

TEST(ReportBuffer, AppendsFixedWidthUpperCaseHex) {
  struct Case {
    uint64_t value;
    int digits;
    const char* text;
  };
  const Case cases[] = {
      {0, 16, "0000000000000000"},
      {0x55d0c0de1234, 16, "000055D0C0DE1234"},
      {0xFEDCBA9876543210, 16, "FEDCBA9876543210"},
      {0xABC, 2, "BC"},  // the low digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto buffer = std::make_unique<ReportBuffer>();
    buffer->append_hex(c.value, c.digits);
    EXPECT_EQ(buffer->text(), c.text);
  }
}

TEST(ReportBuffer, CutsAtCapacityUntilTruncated) {
  auto buffer = std::make_unique<ReportBuffer>();
  // Leaves exactly 2 bytes of room: the next append of "bcd" keeps "bc", giving a buffer ending in
  // "abc".
  buffer->append(std::string(ReportBuffer::kCapacity - 2, 'a'));
  EXPECT_FALSE(buffer->overflowed());
  buffer->append("bcd");
  EXPECT_TRUE(buffer->overflowed());
  EXPECT_EQ(buffer->size(), ReportBuffer::kCapacity);
  EXPECT_TRUE(buffer->text().ends_with("abc"));
  // A full buffer takes nothing more: the blank is dropped and the size stays at capacity.
  buffer->append_blanks(1);
  EXPECT_EQ(buffer->size(), ReportBuffer::kCapacity);

  // Truncating keeps "aaa" and clears the overflow, so later appends land right after it.
  buffer->truncate(3);
  EXPECT_FALSE(buffer->overflowed());
  EXPECT_EQ(buffer->text(), "aaa");
  buffer->append_blanks(2);
  EXPECT_EQ(buffer->text(), "aaa  ");
}

TEST(ReportBuffer, WritesEverythingInOneWrite) {
  int sockets[2];
  // Each write on a seqpacket socket arrives as one record.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
  auto buffer = std::make_unique<ReportBuffer>();
  buffer->append(std::string(ReportBuffer::kCapacity, 'r'));
  buffer->write_to(sockets[0]);
  close(sockets[0]);
  // A seqpacket socket keeps write boundaries: one record, all of it.
  std::string record(2 * ReportBuffer::kCapacity, '\0');
  // The receive buffer is twice the capacity, so one recv returns the whole record. If the text
  // had gone out in two writes, only the first part would arrive here and the comparison would
  // fail.
  const ssize_t n = recv(sockets[1], record.data(), record.size(), 0);
  close(sockets[1]);
  ASSERT_GT(n, 0);
  record.resize(static_cast<size_t>(n));
  EXPECT_EQ(record, buffer->text());
}

}  // namespace
}  // namespace frame
