/* An application outside the installed tree, run from yet another directory: it opens card 1
 * of the kernel host, so the card module was found beside the platform library. */
#include <stdio.h>

#include "qel.h"

int main(void) {
  DriverInfo* driver = NULL;
  int rc = mOpenDriver(M_KQ_CARD_TYPE, 1, 0x300, 0, 5, 0, &driver);
  printf("mOpenDriver %d\n", rc);
  if (rc != M_OK) return 1;
  rc = mCloseDriver(driver);
  printf("mCloseDriver %d\n", rc);
  return rc == M_OK ? 0 : 1;
}
