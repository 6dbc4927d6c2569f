// The tools' reason line.
#include "reason.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>

#include "qelw32.h"

namespace qeltools {

namespace {
// Chooses one line of failure text: the platform's recorded reason, else the answer of an optional
// host query, else the step and its status. Both public printers share one helper.
constexpr size_t kReasonMax = 512;

// The result points into path: "/usr/bin/trimtool" gives "trimtool".
const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}
}  // namespace

void clearReason() { QelClearFailureReason(); }

namespace {
void print(const char* argv0, const char* step, int status, const std::function<DWORD(LPSTR, DWORD)>& hostWhy) {
  std::array<char, kReasonMax> text{};
  // Standard output first: the reason must follow what the user already sees.
  std::fflush(stdout);
  // The host query runs only if the first call returns 0 or less; an empty function, as
  // printReason passes, is skipped.
  if (QelGetFailureReason(text.data(), text.size()) > 0 || (hostWhy && hostWhy(text.data(), text.size()) > 0))
    std::fprintf(stderr, "%s: %s\n", baseName(argv0), text.data());
  else
    std::fprintf(stderr, "%s: %s failed with status %d\n", baseName(argv0), step, status);
}
}  // namespace

void printReason(const char* argv0, const char* step, int status) { print(argv0, step, status, {}); }

void printOpenReason(const char* argv0, int status, int cardNo, unsigned port) {
  // Capturing by reference works because print calls the lambda before it returns.
  print(argv0, "mOpenDriver", status, [&](LPSTR buf, DWORD size) {
    return QelGetCardRefusal(static_cast<DWORD>(cardNo), static_cast<DWORD>(port), buf, size);
  });
}

}  // namespace qeltools
