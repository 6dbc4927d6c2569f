/* acq_block: the acquisition of paced_block through the acquisition layer.
 *
 * The layer hides the units and the clock: it opens the card, plans the rate (the card's
 * clock where its 10 us steps reach it, software pacing below), sleeps in its reads until
 * the frames are due, numbers every frame and reports any that were lost. */
#include <stdio.h>

#include "mObj.h" /* the kit's status names */
#include "qelacq.h"

enum { CARD_NO = 1, CARD_PORT = 0x300, FIRST = 2, LAST = 5, FRAMES = 100 };
#define CHANNELS (LAST - FIRST + 1)

int main(void) {
  QelAcq* acq = NULL;
  uint16_t codes[FRAMES * CHANNELS];
  double volts[FRAMES * CHANNELS];
  double hz = 0;
  uint32_t got = 0;
  QelAcqStats stats;
  int st = qelAcqOpen(CARD_NO, CARD_PORT, 0, &acq);
  if (st != 0) {
    /* The status says what failed; the reason, when there is one, why and what to do. */
    const char* why = qelAcqLastReason();
    fprintf(stderr, "acq_block: %s%s%s\n", qelAcqStatusText(st), *why ? ": " : "", why);
    return 1;
  }
  st = qelAcqSetChannels(acq, FIRST, LAST);
  if (st == 0) st = qelAcqSetGain(acq, 1);
  if (st == 0) st = qelAcqSetRate(acq, 1000.0, &hz); /* frames per second, as asked ... */
  if (st == 0) printf("rate %.1f Hz\n", hz);       /* ... and as the card runs */
  if (st == 0) st = qelAcqStart(acq);

  /* A read returns whatever came before its time-out, and never spans a gap. */
  while (st == 0 && got < FRAMES) {
    QelAcqRead r;
    int n = qelAcqRead(acq, codes + got * CHANNELS, NULL, FRAMES - got, 1000, &r);
    if (n < 0) st = n;
    else if (n == 0) st = M_ERR_TIMEOUT; /* nothing within a second */
    else got += (uint32_t)n;
  }
  if (st == 0) st = qelAcqGetStats(acq, &stats);
  qelAcqStop(acq);

  if (st == 0) st = qelAcqToVolts(acq, codes, volts, (size_t)FRAMES * CHANNELS);
  if (st == 0) {
    printf("%u frames of %d channels, %llu lost\n", got, CHANNELS,
           (unsigned long long)stats.framesLost);
    for (int c = 0; c < CHANNELS; ++c) {
      double sum = 0;
      for (int f = 0; f < FRAMES; ++f) sum += volts[f * CHANNELS + c];
      printf("channel %d: mean %+.4f V\n", FIRST + c, sum / FRAMES);
    }
  } else {
    fprintf(stderr, "acq_block: %s\n", qelAcqStatusText(st));
  }
  qelAcqClose(acq);
  return st == 0 ? 0 : 1;
}
