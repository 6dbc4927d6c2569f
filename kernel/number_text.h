// number_text.h - unsigned numbers as the host's options and signal grammar write them.
#ifndef QEL_KERNEL_NUMBER_TEXT_H
#define QEL_KERNEL_NUMBER_TEXT_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace qelk {

// The whole of s as a number in `base` up to max: no sign, no blank, nothing after it.
inline bool parseUnsigned(const std::string& s, int base, uint64_t max, uint64_t& out) {
  if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

}  // namespace qelk

#endif
