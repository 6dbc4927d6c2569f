/* mUntAout.h - the analog output unit record and its client calls. */
#ifndef QEL_MUNTAOUT_H
#define QEL_MUNTAOUT_H

#include "mUntAin.h"

QEL_EXTERN_C_BEGIN

typedef struct AoutUnitInfo {
  UnitInfo unit;
  int (*Enable)(UnitInfo* uH);
  int (*Disable)(UnitInfo* uH);
  int (*AoutReset)(UnitInfo* uH);
  int (*Put)(UnitInfo* uH, unsigned short data);
  int (*Write)(UnitInfo* uH, int size, unsigned short* pBuf);
  int (*SetTimeOut)(UnitInfo* uH, unsigned int time);
  int (*SetGain)(UnitInfo* uH, int gain);
  int (*SetRange)(UnitInfo* uH, int low, int high);
  int (*SetBufferLimit)(UnitInfo* uH, int limit);
  int (*Trigger)(UnitInfo* uH);
  SampleRing ring;       /* card module only */
  uint32_t timeOut;      /* time-out value */
  int32_t gain;          /* gain */
  int32_t rangeLow;      /* mV */
  int32_t rangeHigh;     /* mV */
  int32_t bufLimit;      /* buffer limit */
} AoutUnitInfo;

QEL_STATIC_ASSERT(offsetof(AoutUnitInfo, Enable) == 120, "AoutUnitInfo.Enable");
QEL_STATIC_ASSERT(offsetof(AoutUnitInfo, Trigger) == 192, "AoutUnitInfo.Trigger");
QEL_STATIC_ASSERT(offsetof(AoutUnitInfo, ring) == 200, "AoutUnitInfo.ring");
QEL_STATIC_ASSERT(offsetof(AoutUnitInfo, timeOut) == 224, "AoutUnitInfo.timeOut");
QEL_STATIC_ASSERT(offsetof(AoutUnitInfo, bufLimit) == 240, "AoutUnitInfo.bufLimit");
QEL_STATIC_ASSERT(sizeof(AoutUnitInfo) == 248, "AoutUnitInfo size");

/* Analog output calls: unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then one slot call
 * with the arguments unchanged, or one field read (0, results only on success). */
int mAoutEnable(UnitInfo* uH);
int mAoutDisable(UnitInfo* uH);
int mAoutReset(UnitInfo* uH);
int _mAoutPut(UnitInfo* uH, unsigned short data);
int _mAoutWrite(UnitInfo* uH, int size, unsigned short* pBuf);
int mAoutSetTimeOut(UnitInfo* uH, unsigned int time);
int mAoutSetGain(UnitInfo* uH, int gain);
int mAoutSetRange(UnitInfo* uH, int low, int high);
int mAoutSetBufferLimit(UnitInfo* uH, int limit);
int mAoutTrigger(UnitInfo* uH);
int mAoutGetTimeOut(UnitInfo* uH, unsigned int* time_);
int mAoutGetGain(UnitInfo* uH, int* gain_);
int mAoutGetRange(UnitInfo* uH, int* low_, int* high_);
int mAoutGetBufferLimit(UnitInfo* uH, int* limit_);

QEL_EXTERN_C_END

#endif
