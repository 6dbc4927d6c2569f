/* read_input: the smallest complete program - one conversion of one analog input.
 *
 *   read_input [CHANNEL]     (default channel 2)
 *
 * Every kit program follows the same path: open the driver of a card, take the card from it,
 * open the card (which opens its units), take the unit it needs, use it, then close the card
 * and the driver. Each call returns 0 (M_OK) or a negative status code (M_ERR_...). */
#include <stdio.h>
#include <stdlib.h>

#include "kq7420.h" /* the card's constants */
#include "qel.h"    /* the whole client library */
#include "status_report.h" /* why a call failed, in words */

enum {
  CARD_NO = 1,      /* the card number: which of your cards (1..16) */
  CARD_PORT = 0x300 /* its base port; the simulated card's default */
};

int main(int argc, char** argv) {
  int channel = argc > 1 ? atoi(argv[1]) : 2;
  DriverInfo* driver = NULL;
  CardInfo* card = NULL;
  UnitInfo* ain = NULL;
  unsigned short code = 0;
  int st;

  /* Loads the card module, finds the card at the port and claims it for this process. The
   * interrupt line is left out: this program does not wait for interrupts. */
  QelClearFailureReason(); /* so a reason after the call is this call's own */
  st = mOpenDriver(M_KQ_CARD_TYPE, CARD_NO, CARD_PORT, M_KQ_NO_MEMORY, M_KQ_IRQ_NONE,
                   M_KQ_NO_DMA, &driver);
  if (st != M_OK) {
    report_open_failure("read_input", st, CARD_NO, CARD_PORT, M_KQ_IRQ_NONE);
    return 1;
  }
  mDriverGetCard(driver, &card);

  /* Opening the card opens all its units and resets them: channel 0 selected, gain 1. */
  st = mCardOpen(card, M_KQ_CARD_POLLED);
  if (st == M_OK) st = mCardGetUnit(card, M_UNIT_AIN, M_KQ_UNIT_NO_AIN, &ain);

  /* Channel and gain are chosen while the unit is disabled; conversions need it enabled. */
  if (st == M_OK) st = mAinSelectChannel(ain, channel, 1);
  if (st == M_OK) st = mAinSetGain(ain, M_KQ_AIN_GAIN_1);
  if (st == M_OK) st = mAinEnable(ain);

  /* A trigger starts one conversion; _mAinGet returns 1 once its sample has arrived and 0
   * while it has not, so poll a bounded number of times. */
  if (st == M_OK) st = mAinTrigger(ain);
  if (st == M_OK) {
    int tries = 100000;
    while ((st = _mAinGet(ain, &code)) == 0 && --tries > 0) {
    }
    st = st == 1 ? M_OK : (st == 0 ? M_ERR_TIMEOUT : st);
  }

  if (st == M_OK) {
    /* Codes are 16-bit two's complement over -10 V .. +10 V at gain 1; the three low bits
     * carry no data. */
    short value = (short)(code & M_KQ_CODE_DATA_MASK);
    double volts = value * (M_KQ_AIN_RANGE_HIGH_MV / 1000.0) / 32768.0;
    printf("channel %d: code 0x%04x = %+.4f V\n", channel, code, volts);
  } else {
    fprintf(stderr, "read_input: reading channel %d failed: %s (%d)\n", channel, status_name(st), st);
  }

  /* Closing the card disables its units; closing the driver gives the card back. */
  if (ain != NULL) mAinDisable(ain);
  if (card != NULL) mCardClose(card, M_KQ_CARD_POLLED);
  mCloseDriver(driver);
  return st == M_OK ? 0 : 1;
}
