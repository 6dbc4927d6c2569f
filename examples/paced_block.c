/* paced_block: several channels converted on the card's sampling clock, read in blocks.
 *
 * The clock starts one pass over the selected channels per period, so the samples arrive
 * channel-interleaved: 2, 3, 4, 5, 2, 3, 4, 5, ... The card collects them in its FIFO; a
 * program reads them with _mAinRead, which returns how many it delivered (0: none yet). */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <time.h>

#include "kq7420.h"
#include "qel.h"
#include "status_report.h" /* why a call failed, in words */

enum {
  CARD_NO = 1,
  CARD_PORT = 0x300,
  FIRST_CHANNEL = 2,
  CHANNELS = 4,     /* channels 2..5 */
  PERIOD_US = 1000, /* one pass every millisecond: 1000 frames per second */
  FRAMES = 100
};

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int main(void) {
  DriverInfo* driver = NULL;
  CardInfo* card = NULL;
  UnitInfo* ain = NULL;
  UnitInfo* clock = NULL;
  unsigned short block[FRAMES * CHANNELS];
  int got = 0;
  int st;
  QelClearFailureReason();
  st = mOpenDriver(M_KQ_CARD_TYPE, CARD_NO, CARD_PORT, M_KQ_NO_MEMORY, M_KQ_IRQ_NONE, M_KQ_NO_DMA,
                   &driver);
  if (st != M_OK) {
    report_open_failure("paced_block", st, CARD_NO, CARD_PORT, M_KQ_IRQ_NONE);
    return 1;
  }
  mDriverGetCard(driver, &card);
  st = mCardOpen(card, M_KQ_CARD_POLLED);
  if (st == M_OK) st = mCardGetUnit(card, M_UNIT_AIN, M_KQ_UNIT_NO_AIN, &ain);
  if (st == M_OK) st = mCardGetUnit(card, M_UNIT_CLOCK, M_KQ_UNIT_NO_CLOCK, &clock);

  /* The rate is set while the clock is stopped; it counts in 10 us steps. */
  if (st == M_OK) st = mAinSelectChannel(ain, FIRST_CHANNEL, CHANNELS);
  if (st == M_OK) st = mClockSetRate(clock, PERIOD_US);
  /* Enabling the input switches acquisition on; starting the clock then paces it. */
  if (st == M_OK) st = mAinEnable(ain);
  if (st == M_OK) st = mClockStart(clock);

  /* Collect the block, sleeping between reads instead of spinning; give up after 5 s. */
  for (int waited = 0; st == M_OK && got < FRAMES * CHANNELS && waited < 5000; waited += 10) {
    int n = _mAinRead(ain, FRAMES * CHANNELS - got, block + got);
    if (n < 0) st = n;
    else if (n > 0) got += n;
    else sleep_ms(10);
  }
  if (st == M_OK && got < FRAMES * CHANNELS) st = M_ERR_TIMEOUT;

  /* Stop the clock first, then acquisition; samples still in the FIFO are dropped. */
  if (clock != NULL) mClockStop(clock);
  if (ain != NULL) mAinDisable(ain);

  if (st == M_OK) {
    printf("%d frames of %d channels at %d us\n", FRAMES, CHANNELS, PERIOD_US);
    for (int c = 0; c < CHANNELS; ++c) {
      double sum = 0;
      for (int f = 0; f < FRAMES; ++f)
        sum += (short)(block[f * CHANNELS + c] & M_KQ_CODE_DATA_MASK);
      printf("channel %d: mean %+.4f V\n", FIRST_CHANNEL + c,
             sum / FRAMES * (M_KQ_AIN_RANGE_HIGH_MV / 1000.0) / 32768.0);
    }
  } else {
    fprintf(stderr, "paced_block: acquisition failed after %d samples: %s (%d)\n", got, status_name(st), st);
  }
  if (card != NULL) mCardClose(card, M_KQ_CARD_POLLED);
  mCloseDriver(driver);
  return st == M_OK ? 0 : 1;
}
