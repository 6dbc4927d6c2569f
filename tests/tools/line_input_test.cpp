// The tools' line reader and the number conversions applied to its lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <thread>

#include "into_cases.h"
#include "line_input.h"

namespace {

using qeltools::LineReader;

// A reader over a pipe holding `text`, closed after it.
struct PipeInput {
  // The text is written from a thread because a pipe holds a limited amount: a long text written
  // here would block before the test had begun to read. The thread has its own copy of the text,
  // and its close is what gives the reader the end of input.
  explicit PipeInput(const std::string& text) {
    EXPECT_EQ(pipe(fds), 0);
    writer = std::thread([this, text] {
      size_t sent = 0;
      while (sent < text.size()) {
        const ssize_t n = write(fds[1], text.data() + sent, text.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(fds[1]);
    });
  }
  // The join comes before the read end is closed, since a write to a pipe without a reader raises
  // SIGPIPE.
  ~PipeInput() {
    writer.join();
    close(fds[0]);
  }
  int fds[2];
  std::thread writer;
};

TEST(LineReader, ReadsLinesWithoutTheirEnd) {
  PipeInput in("12\n\nabc");
  LineReader r(in.fds[0]);
  EXPECT_STREQ(r.read().data(), "12");
  EXPECT_STREQ(r.read().data(), "");
  EXPECT_FALSE(r.atEnd());
  EXPECT_STREQ(r.read().data(), "abc");  // a last line without its end still counts
  // Delivering the unfinished last line does not set atEnd(); that takes a further read that finds
  // nothing.
  EXPECT_FALSE(r.atEnd());
}

TEST(LineReader, ALongLineIsCutAndItsRestDropped) {
  const std::string longLine = std::string(250, '7') + "\n5\n";
  PipeInput in(longLine);
  LineReader r(in.fds[0]);
  const auto& first = r.read();
  // One byte of the line buffer is left for the terminating null.
  EXPECT_EQ(std::string(first.data()), std::string(qeltools::kLineSize - 1, '7'));
  EXPECT_STREQ(r.read().data(), "5");  // the rest of the long line is not the next answer
}

TEST(LineReader, TheEndOfInputIsAnEmptyLineThenExhausted) {
  PipeInput in("1\n");
  LineReader r(in.fds[0]);
  EXPECT_STREQ(r.read().data(), "1");
  EXPECT_FALSE(r.exhausted());
  EXPECT_STREQ(r.read().data(), "");
  EXPECT_TRUE(r.atEnd());
  EXPECT_FALSE(r.exhausted());
  EXPECT_STREQ(r.read().data(), "");
  EXPECT_TRUE(r.exhausted());
}

TEST(LineReader, BinaryBytesStayInsideTheBuffer) {
  std::string garbage;
  // 37 is odd, so i * 37 modulo 256 passes through all byte values, null included. The newline is
  // replaced by 1 to keep the 1000 bytes a single line.
  for (int i = 0; i < 1000; ++i) garbage.push_back(static_cast<char>((i * 37) % 256 == '\n' ? 1 : (i * 37) % 256));
  PipeInput in(garbage + "\n3\n");
  LineReader r(in.fds[0]);
  r.read();
  EXPECT_STREQ(r.read().data(), "3");
}

using qeltools::test::IntoCase;

TEST(Conversion, Decimal) {
  // Conversion stops at the first character that is no digit, so "0x10" is taken as 0. Numbers out
  // of range are clamped, not wrapped.
  const IntoCase<int> cases[] = {
      {"3", true, 3},          {"  -12xyz", true, -12}, {"+7", true, 7},
      {"", false, 42},         {"abc", false, 42},      {"-", false, 42},
      {"99999999999", true, INT_MAX}, {"-99999999999", true, INT_MIN},
      {"0x10", true, 0},
  };
  qeltools::test::expectInto(qeltools::decimalInto, 42, cases);
}

TEST(Conversion, Hexadecimal) {
  // The long values tell clamping from truncation: cut to 32 bits, 123456789 would give 0x23456789
  // and 0xFFFFFFFF00000001 would give 1.
  const IntoCase<uint32_t> cases[] = {
      {"300", true, 0x300},          {"0x300", true, 0x300},     {" 7fFf", true, 0x7FFF},
      {"FFFF", true, 0xFFFF},        {"", false, 0x1234},        {"xyz", false, 0x1234},
      {"-1", true, 0xFFFFFFFF},      {"123456789", true, 0xFFFFFFFF},
      {"0xFFFFFFFF00000001", true, 0xFFFFFFFF}, {"--1", false, 0x1234}, {"g1", false, 0x1234},
  };
  qeltools::test::expectInto(qeltools::hexInto, uint32_t{0x1234}, cases);
}

}  // namespace
