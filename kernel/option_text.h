// option_text.h - numbers and lists as the host's options and signal grammar write them.
#ifndef QEL_KERNEL_OPTION_TEXT_H
#define QEL_KERNEL_OPTION_TEXT_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

// s as a decimal number in [min, max], nothing after it (strtoll's leading blanks and sign
// allowed).
inline bool parseSigned(const std::string& s, int64_t min, int64_t max, int64_t& out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

// The pieces of s between the separators, empty ones included: "a::b" gives "a", "", "b".
inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

}  // namespace qelk

#endif
