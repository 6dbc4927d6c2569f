// chtest_module.h - what the loader tests' small card modules record of their calls.
#ifndef CHAN_TEST_CHTEST_MODULE_H
#define CHAN_TEST_CHTEST_MODULE_H

#include <stdint.h>

// Arguments of the last CreateDriver call; its address is the "driver" the module hands out.
struct ChTestDriver {
  int cardNo;
  unsigned portAdr;
  uint32_t memAdr;
  int irqNo;
  int dmaNo;
  int closed;  // CloseDriver calls with this driver
};

#define CHTEST_VERSION 0x210
#define CHTEST_CARD_REFUSED 99        // CreateDriver answers CHTEST_CREATE_REFUSED for it
#define CHTEST_CREATE_REFUSED (-17)
#define CHTEST_NOT_FOUND (-1)

#endif
