// Registers one card the way a card module does (its card type in the shared card-type list and
// its card number under its type), reports "ready" on standard output and holds the
// registration until standard input closes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "qel.h"

namespace {

constexpr int kShared = 1;
constexpr int kExclusive = 0;
constexpr int kSingleValue = 0;

enum Exit { kOk = 0, kUsage = 64, kNoChannel = 65, kRefused = 66 };

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CARDTYPE CARDNO\n", argv[0]);
    return kUsage;
  }
  const int type = static_cast<int>(std::strtol(argv[1], nullptr, 0));
  const int cardNo = static_cast<int>(std::strtol(argv[2], nullptr, 0));
  NtdInfo ntd;
  if (mInitNtdComd(&ntd) != M_OK) return kNoChannel;
  int typeId = 0;
  int cardId = 0;
  if (mNtdComdRegisterResource(&ntd, M_RES_CARD_TYPE, type, kSingleValue, kShared, &typeId) < 0 ||
      mNtdComdRegisterResource(&ntd, type, cardNo, kSingleValue, kExclusive, &cardId) < 0) {
    std::puts("refused");
    std::fflush(stdout);
    return kRefused;
  }
  std::puts("ready");
  std::fflush(stdout);
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  mEndNtd(&ntd);
  return kOk;
}
