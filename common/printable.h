// printable.h - text from outside (a process name, a client's word, a host's answer) made safe
// for a terminal or a log line: every byte outside printable ASCII becomes '?', so no escape
// sequence, newline or carriage return of it reaches whoever reads it.
#ifndef QEL_COMMON_PRINTABLE_H
#define QEL_COMMON_PRINTABLE_H

#include <string>
#include <string_view>

namespace qel {

inline bool isPrintableByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x7f;
}

inline std::string printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (!isPrintableByte(c)) c = '?';
  return out;
}

}  // namespace qel

#endif
