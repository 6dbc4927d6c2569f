/* c_use.c - the acquisition header used from C: it compiles as C11 and its calls link. */
#include <string.h>

#include "qelacq.h"

/* 0 when a C program sees the same plans, volts and texts as C++ does; else the failed step. */
int acqUseFromC(void) {
  QelAcqRatePlan plan;
  QelAcq* a = NULL;
  if (qelAcqPlanRate(1000.0, &plan) != 0 || plan.pacing != QEL_ACQ_PACING_CLOCK || plan.periodUs != 1000u)
    return 1;
  if (qelAcqCodeToVolts(0x4000u, 2, -10000, 10000) != 2.5) return 2;
  if (strcmp(qelAcqStatusText(QEL_ACQ_E_RATE), "rate out of range (0.1 Hz to 100 kHz)") != 0) return 3;
  if (qelAcqOpen(1, 0x300u, 0, NULL) != QEL_ACQ_E_ARGUMENT || qelAcqClose(a) != 0) return 4;
  return 0;
}
