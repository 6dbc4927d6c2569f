// The command line both tools share.
#include "cmdline.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace qeltools {

namespace {
constexpr char kOptionDash = '-';
constexpr char kOptionSlash = '/';
constexpr char kOptionSeparator = ':';
constexpr char kHelpOption[] = "--help";
constexpr int kDecimalBase = 10;

void illegal(const char* text) { std::printf("illegal option \"%s\"\n", text); }
}  // namespace

bool cardNumberInto(const char* text, int& value) {
  if (*text == '\0') return false;
  long long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;  // a sign, a blank, a point or any trailing text
    v = v * kDecimalBase + (*p - '0');
    if (v > INT_MAX) return false;
  }
  value = static_cast<int>(v);
  return true;
}

void optionAnalize(const char* option, int& cardNo) {
  if (option[0] == '\0') return;
  if ((option[0] == 'N' || option[0] == 'n') && option[1] == kOptionSeparator) {
    // "N:" without a number would silently keep the card number; say that it did nothing.
    if (!cardNumberInto(option + 2, cardNo)) illegal(option);
    return;
  }
  illegal(option);
}

bool wantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], kHelpOption) == 0) return true;
  return false;
}

void readCommandLine(int argc, char** argv, int& cardNo) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == kOptionDash || arg[0] == kOptionSlash) {
      optionAnalize(arg + 1, cardNo);
      continue;
    }
    int no = 0;
    if (cardNumberInto(arg, no) && no > 0) {
      cardNo = no;
    } else {
      illegal(arg);
    }
  }
}

}  // namespace qeltools
