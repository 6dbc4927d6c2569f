// A small card module for the loader tests.  Built three ways: complete (chtest), with a
// process attach that fails (CHTEST_ATTACH_FAILS), and with entry points 1 and 2 only
// (CHTEST_TWO_ORDINALS).
#include "chtest_module.h"

#include "qelw32.h"

namespace {

ChTestDriver driver;

int GetVersion(int* ver_) {
  *ver_ = CHTEST_VERSION;
  return 0;
}

int CreateDriver(int cardNo, unsigned portAdr, uint32_t memAdr, int irqNo, int dmaNo,
                 void** dH_) {
  if (cardNo == CHTEST_CARD_REFUSED) return CHTEST_CREATE_REFUSED;
  driver = {cardNo, portAdr, memAdr, irqNo, dmaNo, 0};
  *dH_ = &driver;
  return 0;
}

[[maybe_unused]] int CloseDriver(void* dH) {
  if (dH != &driver) return CHTEST_NOT_FOUND;
  ++driver.closed;
  return 0;
}

[[maybe_unused]] int LocateDriver(int cardNo, void** dH_) {
  if (cardNo != driver.cardNo) return CHTEST_NOT_FOUND;
  *dH_ = &driver;
  return 0;
}

}  // namespace

extern "C" QELW32_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
#ifdef CHTEST_ATTACH_FAILS
  if (reason == DLL_PROCESS_ATTACH) return FALSE;
#else
  (void)reason;
#endif
  return TRUE;
}

#ifdef CHTEST_TWO_ORDINALS
QEL_ORDINAL_TABLE(GetVersion, CreateDriver);
#else
QEL_ORDINAL_TABLE(GetVersion, CreateDriver, CloseDriver, LocateDriver);
#endif
