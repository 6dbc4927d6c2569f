/* mUntAin.h - the analog input unit record and its client calls. */
#ifndef QEL_MUNTAIN_H
#define QEL_MUNTAIN_H

#include "mUnit.h"

QEL_EXTERN_C_BEGIN

/* Ring of 16-bit samples inside the card module's per-card memory. */
typedef struct SampleRing {
  int32_t size;   /* capacity in samples */
  int32_t count;  /* samples held, 0..size */
  int32_t rdPos;  /* next sample to take out */
  int32_t wrPos;  /* next free place */
  uint16_t* buf;  /* storage */
} SampleRing;

QEL_STATIC_ASSERT(offsetof(SampleRing, buf) == 16 && sizeof(SampleRing) == 24, "SampleRing");

typedef struct AinUnitInfo {
  UnitInfo unit;
  int (*Enable)(UnitInfo* uH);
  int (*Disable)(UnitInfo* uH);
  int (*AinReset)(UnitInfo* uH);
  int (*Get)(UnitInfo* uH, unsigned short* data_);
  int (*Read)(UnitInfo* uH, int size, unsigned short* pBuf);
  int (*SelectChannel)(UnitInfo* uH, int channel, int count);
  int (*SetTimeOut)(UnitInfo* uH, unsigned int time);
  int (*SetGain)(UnitInfo* uH, int gain);
  int (*SetRange)(UnitInfo* uH, int low, int high);
  int (*SetBufferLimit)(UnitInfo* uH, int limit);
  int (*Trigger)(UnitInfo* uH);
  SampleRing ring;       /* card module only */
  int32_t chCnt;         /* input channels the card offers */
  int32_t selCh;         /* first selected channel */
  int32_t endCh;         /* last selected channel */
  int32_t selCnt;        /* number of selected channels */
  int32_t curCh;         /* channel of the next sample to be delivered */
  uint32_t timeOut;      /* time-out value */
  int32_t gain;          /* 1, 2, 4 or 8 */
  int32_t rangeLow;      /* mV */
  int32_t rangeHigh;     /* mV */
  int32_t bufLimit;      /* buffer limit */
} AinUnitInfo;

QEL_STATIC_ASSERT(offsetof(AinUnitInfo, Enable) == 120, "AinUnitInfo.Enable");
QEL_STATIC_ASSERT(offsetof(AinUnitInfo, Trigger) == 200, "AinUnitInfo.Trigger");
QEL_STATIC_ASSERT(offsetof(AinUnitInfo, ring) == 208, "AinUnitInfo.ring");
QEL_STATIC_ASSERT(offsetof(AinUnitInfo, chCnt) == 232, "AinUnitInfo.chCnt");
QEL_STATIC_ASSERT(offsetof(AinUnitInfo, bufLimit) == 268, "AinUnitInfo.bufLimit");
QEL_STATIC_ASSERT(sizeof(AinUnitInfo) == 272, "AinUnitInfo size");

QEL_EXTERN_C_END

#endif
