/* output_loopback: sets analog output 1 and reads it back on input 0.
 *
 * Wire output 1 to input 0 (the simulated card has them connected). An output keeps the last
 * code written until the next one, or code 0 when the card is closed or reset. */
#include <stdio.h>

#include "kq7420.h"
#include "qel.h"
#include "status_report.h" /* why a call failed, in words */

enum { CARD_NO = 1, CARD_PORT = 0x300, LOOPBACK_INPUT = 0 };

/* Volts of a signed code over -10 .. +10 V. */
static double code_volts(unsigned short code) {
  return (short)(code & M_KQ_CODE_DATA_MASK) * (M_KQ_AIN_RANGE_HIGH_MV / 1000.0) / 32768.0;
}

/* One conversion of the selected channel: 0 and the code, or a negative status. */
static int convert_once(UnitInfo* ain, unsigned short* code_) {
  int st = mAinTrigger(ain);
  for (int tries = 100000; st == M_OK && tries > 0; --tries) {
    int r = _mAinGet(ain, code_);
    if (r != 0) return r == 1 ? M_OK : r;
  }
  return st == M_OK ? M_ERR_TIMEOUT : st;
}

int main(void) {
  static const unsigned short codes[] = {0x4000, 0xC000, 0x0000}; /* +5 V, -5 V, 0 V */
  DriverInfo* driver = NULL;
  CardInfo* card = NULL;
  UnitInfo* ain = NULL;
  UnitInfo* aout = NULL;
  int low = 0, high = 0;
  int st;
  QelClearFailureReason();
  st = mOpenDriver(M_KQ_CARD_TYPE, CARD_NO, CARD_PORT, M_KQ_NO_MEMORY, M_KQ_IRQ_NONE, M_KQ_NO_DMA,
                   &driver);
  if (st != M_OK) {
    report_open_failure("output_loopback", st, CARD_NO, CARD_PORT, M_KQ_IRQ_NONE);
    return 1;
  }
  mDriverGetCard(driver, &card);
  st = mCardOpen(card, M_KQ_CARD_POLLED);
  if (st == M_OK) st = mCardGetUnit(card, M_UNIT_AOUT, M_KQ_UNIT_NO_AOUT1, &aout);
  if (st == M_OK) st = mCardGetUnit(card, M_UNIT_AIN, M_KQ_UNIT_NO_AIN, &ain);
  /* The output's range says how the card is set: -10000..10000 mV bipolar, 0..10000 not. */
  if (st == M_OK) st = mAoutGetRange(aout, &low, &high);
  if (st == M_OK) {
    printf("output 1 range %d..%d mV\n", low, high);
    if (low != M_KQ_AOUT_BIPOLAR_LOW_MV) {
      fprintf(stderr, "output_loopback: output 1 is unipolar; the codes below assume +-10 V\n");
      st = M_ERR_RANGE;
    }
  }
  if (st == M_OK) st = mAinSelectChannel(ain, LOOPBACK_INPUT, 1);
  if (st == M_OK) st = mAinEnable(ain);
  if (st == M_OK) st = mAoutEnable(aout);

  for (size_t i = 0; st == M_OK && i < sizeof codes / sizeof codes[0]; ++i) {
    unsigned short back = 0;
    st = _mAoutPut(aout, codes[i]); /* the code goes straight to the output */
    if (st == M_OK) st = convert_once(ain, &back);
    if (st == M_OK)
      printf("wrote 0x%04x (%+.3f V), read 0x%04x (%+.3f V)\n", codes[i], code_volts(codes[i]),
             back, code_volts(back));
  }
  if (st != M_OK) fprintf(stderr, "output_loopback: failed: %s (%d)\n", status_name(st), st);

  if (card != NULL) mCardClose(card, M_KQ_CARD_POLLED); /* both outputs return to code 0 */
  mCloseDriver(driver);
  return st == M_OK ? 0 : 1;
}
