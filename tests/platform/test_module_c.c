/* A module written in C: the public headers and the ordinal table macro work in C11. */
#include "qelw32.h"
#include "qelw32_test.h"
#include "qelw32_wire.h"

static int third(void) { return 3003; }
static int fourth(void) { return 4004; }
QEL_ORDINAL_TABLE(third, fourth);

QELW32_API BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID reserved) {
  (void)h;
  (void)reserved;
  return reason <= DLL_THREAD_DETACH;
}
