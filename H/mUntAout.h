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

QEL_EXTERN_C_END

#endif
