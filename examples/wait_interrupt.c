/* wait_interrupt: waits for the card's interrupt, with a time-out.
 *
 * The card raises its interrupt at the end of a conversion. A program opens the driver with
 * the card's interrupt line, arms the interrupt unit, and waits with mHintWaitTrigger, which
 * sleeps until the interrupt comes or the time-out passes (M_ERR_TIMEOUT). Only this wait
 * runs outside the card module's lock, so one thread may wait while others use the card. */
#include <stdio.h>

#include "kq7420.h"
#include "qel.h"
#include "status_report.h" /* why a call failed, in words */

enum {
  CARD_NO = 1,
  CARD_PORT = 0x300,
  CARD_IRQ = 5,     /* the simulated card's interrupt line */
  WAIT_MS = 1000,   /* for an interrupt that is due */
  IDLE_MS = 100,    /* for one that will not come */
  CONVERSIONS = 3
};

int main(void) {
  DriverInfo* driver = NULL;
  CardInfo* card = NULL;
  UnitInfo* ain = NULL;
  UnitInfo* hint = NULL;
  unsigned status = 0, count = 0;
  int st;
  QelClearFailureReason();
  st = mOpenDriver(M_KQ_CARD_TYPE, CARD_NO, CARD_PORT, M_KQ_NO_MEMORY, CARD_IRQ, M_KQ_NO_DMA, &driver);
  if (st != M_OK) {
    report_open_failure("wait_interrupt", st, CARD_NO, CARD_PORT, CARD_IRQ);
    return 1;
  }
  mDriverGetCard(driver, &card);
  st = mCardOpen(card, M_KQ_CARD_POLLED);
  if (st == M_OK) st = mCardGetUnit(card, M_UNIT_AIN, M_KQ_UNIT_NO_AIN, &ain);
  if (st == M_OK) st = mCardGetUnit(card, M_UNIT_HINT, M_KQ_UNIT_NO_HINT, &hint);
  if (st == M_OK) st = mAinEnable(ain);
  /* Arming fails with M_ERR_STATE when the driver was opened without an interrupt line:
   * the card then leaves its interrupt unit closed. */
  if (st == M_OK) st = mUnitControl(hint, M_KQ_HINT_ARM);

  for (int i = 1; st == M_OK && i <= CONVERSIONS; ++i) {
    unsigned short code = 0;
    st = mAinTrigger(ain);                       /* starts a conversion ... */
    if (st == M_OK) st = mHintWaitTrigger(hint, WAIT_MS); /* ... whose end interrupts */
    if (st == M_OK) printf("conversion %d: interrupt received\n", i);
    if (st == M_OK) _mAinGet(ain, &code);        /* take the sample, or the next pass adds to it */
  }
  if (st == M_OK) st = mHintGetStatus(hint, &status, &count);
  if (st == M_OK) printf("interrupts counted: %u\n", count);

  /* Nothing triggered now: the wait ends by its time-out. */
  if (st == M_OK) {
    int r = mHintWaitTrigger(hint, IDLE_MS);
    if (r == M_ERR_TIMEOUT) printf("no conversion: time-out after %d ms\n", IDLE_MS);
    else st = r == M_OK ? M_ERR_FAIL : r;
  }
  if (st != M_OK) fprintf(stderr, "wait_interrupt: failed: %s (%d)\n", status_name(st), st);

  if (hint != NULL) mUnitControl(hint, M_KQ_HINT_DISARM);
  if (ain != NULL) mAinDisable(ain);
  if (card != NULL) mCardClose(card, M_KQ_CARD_POLLED);
  mCloseDriver(driver);
  return st == M_OK ? 0 : 1;
}
