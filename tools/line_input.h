// line_input.h - the tools' answers: one line of standard input at a time, and the number
// conversions applied to it.
#ifndef QEL_TOOLS_LINE_INPUT_H
#define QEL_TOOLS_LINE_INPUT_H

#include <array>
#include <cstdint>

namespace qeltools {

// A line is kept in 100 characters; what does not fit is read and dropped, so it never becomes
// the next answer.
constexpr std::size_t kLineSize = 100;
using Line = std::array<char, kLineSize>;

// Reads standard input byte by byte (no read-ahead, so key reads of the console see exactly
// what the lines left).  The line end is not kept.
class LineReader {
 public:
  explicit LineReader(int fd = 0) : fd_(fd) {}
  // Flushes standard output (the prompt) and reads the next line; at the end of input the
  // line is empty.
  const Line& read();
  // True once input has ended and a second read met the end again: a dialogue that would
  // repeat its last answer for ever must stop.
  bool exhausted() const { return ends_ > 1; }
  // True when the last read met the end of input without a line.
  bool atEnd() const { return lastAtEnd_; }

 private:
  int fd_;
  Line line_{};
  int ends_ = 0;
  bool lastAtEnd_ = false;
};

// Decimal conversion: leading blanks, an optional sign, digits; out-of-range values clamp to
// int.  Returns false and leaves `value` alone when the text holds no number.
bool decimalInto(const char* text, int& value);

// Hexadecimal conversion, with or without 0x; a value beyond 32 bits reads as 0xFFFFFFFF and a
// minus sign negates modulo 2^32.  Returns false and leaves `value` alone when there is no number.
bool hexInto(const char* text, uint32_t& value);

}  // namespace qeltools

#endif
