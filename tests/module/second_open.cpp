// A second process for the module tests: tries to open a card another process holds, by card
// number and by port range, and exits 0 when both opens are refused with -17.
#include <cstdio>
#include <cstdlib>

#include "qel.h"

int main(int argc, char** argv) {
  const unsigned port = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 16)) : 0x300;
  DriverInfo* d = nullptr;
  const int sameNumber = mOpenDriver(M_KQ_CARD_TYPE, 1, 0x320, 0, 0, 0, &d);
  const int samePort = mOpenDriver(M_KQ_CARD_TYPE, 2, port, 0, 0, 0, &d);
  std::printf("same number %d, same port %d\n", sameNumber, samePort);
  return sameNumber == M_ERR_OPEN && samePort == M_ERR_OPEN ? 0 : 1;
}
