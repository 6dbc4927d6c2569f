/** @file mUntClk.h
 * @brief The clock unit record and its client calls. */
#ifndef QEL_MUNTCLK_H
#define QEL_MUNTCLK_H

#include "mUnit.h"

QEL_EXTERN_C_BEGIN

#define M_CLOCK_RATE_PERIOD 0 /**< SetRate kind: period in microseconds */
#define M_CLOCK_RATE_FREQ 1   /**< SetRate kind: frequency in hertz */

/** The sampling clock unit: a UnitInfo followed by its five slots and the requested rate. */
typedef struct ClockUnitInfo {
  /** The generic unit record this kind begins with. */
  UnitInfo unit;
  /** Method slot behind mClockStart(). */
  int (*Start)(UnitInfo* uH);
  /** Method slot behind mClockStop(). */
  int (*Stop)(UnitInfo* uH);
  /** Method slot behind mClockReset(). */
  int (*ClockReset)(UnitInfo* uH);
  /** Method slot behind mClockGetCount(). */
  int (*GetCount)(UnitInfo* uH, unsigned int* data_);
  /** Method slot behind mClockSetRate(). */
  int (*SetRate)(UnitInfo* uH, int kind, unsigned int value);
  uint32_t period;       /**< requested period in us, 10..10240; 0 when unset or freq is set */
  uint32_t freq;         /**< requested frequency in Hz, >= 98; 0 when unset or period is set */
} ClockUnitInfo;

QEL_STATIC_ASSERT(offsetof(ClockUnitInfo, SetRate) == 152, "ClockUnitInfo.SetRate");
QEL_STATIC_ASSERT(offsetof(ClockUnitInfo, period) == 160, "ClockUnitInfo.period");
QEL_STATIC_ASSERT(sizeof(ClockUnitInfo) == 168, "ClockUnitInfo size");

/** @name Clock calls
 * Unit-kind check for M_UNIT_CLOCK (-4, -6, -8, -7, -8), then one slot call.
 * @{ */
/** Unit-kind check for M_UNIT_CLOCK (-4, -6, -8, -7, -8), then the Start slot: the clock runs
 * and paces the analog input; -9 unless open. */
int mClockStart(UnitInfo* uH);
/** Unit-kind check for M_UNIT_CLOCK (-4, -6, -8, -7, -8), then the Stop slot: the clock stops;
 * acquisition stays on, software-triggered. */
int mClockStop(UnitInfo* uH);
/** Unit-kind check for M_UNIT_CLOCK (-4, -6, -8, -7, -8), then the ClockReset slot: stopped,
 * rate forgotten; the unit stays open. */
int mClockReset(UnitInfo* uH);
/** Unit-kind check for M_UNIT_CLOCK (-4, -6, -8, -7, -8), then the GetCount slot
 * (M_ERR_NOT_SUPPORTED on this card). */
int mClockGetCount(UnitInfo* uH, unsigned int* data_);
/** SetRate with kind M_CLOCK_RATE_PERIOD: time in microseconds, 10..10240 (else -3), rounded to
 * the nearest 10 us step when the clock starts; -9 unless open and stopped. */
int mClockSetRate(UnitInfo* uH, unsigned int time);
/** SetRate with kind M_CLOCK_RATE_FREQ: freq in hertz, 98 or more (else -3), turned into the
 * nearest period the clock can make; -9 unless open and stopped. */
int mClockSetRateFreq(UnitInfo* uH, unsigned int freq);
/** @} */

QEL_EXTERN_C_END

#endif
