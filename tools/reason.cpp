// The tools' reason line.
#include "reason.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "qelw32.h"

namespace qeltools {

namespace {
constexpr size_t kReasonMax = 512;

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}
}  // namespace

void clearReason() { QelClearFailureReason(); }

void printReason(const char* argv0, const char* step, int status) {
  std::array<char, kReasonMax> text{};
  // Standard output first: the reason must follow what the user already sees.
  std::fflush(stdout);
  if (QelGetFailureReason(text.data(), text.size()) > 0)
    std::fprintf(stderr, "%s: %s\n", baseName(argv0), text.data());
  else
    std::fprintf(stderr, "%s: %s failed with status %d\n", baseName(argv0), step, status);
}

}  // namespace qeltools
