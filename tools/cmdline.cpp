// The command line both tools share.
#include "cmdline.h"

#include <cstdio>

#include "line_input.h"

namespace qeltools {

namespace {
constexpr char kOptionDash = '-';
constexpr char kOptionSlash = '/';
constexpr char kOptionSeparator = ':';

void illegal(const char* text) { std::printf("illegal option \"%s\"\n", text); }
}  // namespace

void optionAnalize(const char* option, int& cardNo) {
  if (option[0] == '\0') return;
  if ((option[0] == 'N' || option[0] == 'n') && option[1] == kOptionSeparator) {
    // "N:" without a number would silently keep the card number; say that it did nothing.
    if (!decimalInto(option + 2, cardNo)) illegal(option);
    return;
  }
  illegal(option);
}

void readCommandLine(int argc, char** argv, int& cardNo) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == kOptionDash || arg[0] == kOptionSlash) {
      optionAnalize(arg + 1, cardNo);
      continue;
    }
    int no = 0;
    decimalInto(arg, no);
    if (no > 0) {
      cardNo = no;
    } else {
      illegal(arg);
    }
  }
}

}  // namespace qeltools
