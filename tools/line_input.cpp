// Line input and number conversion for the tools.
#include "line_input.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace qeltools {

namespace {
// Reads lines byte by byte from a descriptor and converts their text to numbers. Each read returns
// the reader's own buffer, so the next one overwrites it.
constexpr char kLineEnd = '\n';
}

const Line& LineReader::read() {
  // Prompts end without a newline, so they are pushed out before the read blocks.
  std::fflush(stdout);
  std::size_t len = 0;
  bool any = false;
  lastAtEnd_ = false;
  for (;;) {
    char c;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) {  // end of input, or an input that cannot be read any more
      if (!any) {
        ++ends_;
        lastAtEnd_ = true;
      }
      break;
    }
    any = true;
    if (c == kLineEnd) break;
    // Excess characters are read but dropped, so they do not turn up as the next line; one place
    // stays free for the terminator.
    if (len + 1 < line_.size()) line_[len++] = c;
  }
  line_[len] = '\0';
  return line_;
}

bool decimalInto(const char* text, int& value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return false;
  value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  return true;
}

bool hexInto(const char* text, uint32_t& value) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;  // no digits (or a 2nd sign)
  errno = 0;
  const unsigned long long v = std::strtoull(p, nullptr, 16);
  const uint32_t magnitude = (errno == ERANGE || v > UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(v);
  // A minus sign wraps modulo 2^32: "-10" gives 0xFFFFFFF0.
  value = negative ? static_cast<uint32_t>(0u - magnitude) : magnitude;
  return true;
}

}  // namespace qeltools
