/* mUntClk.h - the clock unit record and its client calls. */
#ifndef QEL_MUNTCLK_H
#define QEL_MUNTCLK_H

#include "mUnit.h"

QEL_EXTERN_C_BEGIN

#define M_CLOCK_RATE_PERIOD 0 /* SetRate kind: period in microseconds */
#define M_CLOCK_RATE_FREQ 1   /* SetRate kind: frequency in hertz */

typedef struct ClockUnitInfo {
  UnitInfo unit;
  int (*Start)(UnitInfo* uH);
  int (*Stop)(UnitInfo* uH);
  int (*ClockReset)(UnitInfo* uH);
  int (*GetCount)(UnitInfo* uH, unsigned int* data_);
  int (*SetRate)(UnitInfo* uH, int kind, unsigned int value);
  uint32_t period;       /* requested period in us, 10..10240; 0 when unset or freq is set */
  uint32_t freq;         /* requested frequency in Hz, >= 98; 0 when unset or period is set */
} ClockUnitInfo;

QEL_STATIC_ASSERT(offsetof(ClockUnitInfo, SetRate) == 152, "ClockUnitInfo.SetRate");
QEL_STATIC_ASSERT(offsetof(ClockUnitInfo, period) == 160, "ClockUnitInfo.period");
QEL_STATIC_ASSERT(sizeof(ClockUnitInfo) == 168, "ClockUnitInfo size");

/* Clock calls: unit-kind check for M_UNIT_CLOCK (-4, -6, -8, -7, -8), then one slot call. */
int mClockStart(UnitInfo* uH);
int mClockStop(UnitInfo* uH);
int mClockReset(UnitInfo* uH);
int mClockGetCount(UnitInfo* uH, unsigned int* data_);
/* SetRate with kind M_CLOCK_RATE_PERIOD: time in microseconds. */
int mClockSetRate(UnitInfo* uH, unsigned int time);
/* SetRate with kind M_CLOCK_RATE_FREQ: freq in hertz. */
int mClockSetRateFreq(UnitInfo* uH, unsigned int freq);

QEL_EXTERN_C_END

#endif
