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

/* Analog input calls: unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then one slot call
 * with the arguments unchanged, or one field read (0, results only on success). */
int mAinEnable(UnitInfo* uH);
int mAinDisable(UnitInfo* uH);
int mAinReset(UnitInfo* uH);
/* 1 when a sample was delivered, 0 when none was waiting. */
int _mAinGet(UnitInfo* uH, unsigned short* data_);
/* The number of samples delivered into pBuf (at most size). */
int _mAinRead(UnitInfo* uH, int size, unsigned short* pBuf);
int mAinSelectChannel(UnitInfo* uH, int channel, int count);
int mAinSetTimeOut(UnitInfo* uH, unsigned int time);
int mAinSetGain(UnitInfo* uH, int gain);
int mAinSetRange(UnitInfo* uH, int low, int high);
int mAinSetBufferLimit(UnitInfo* uH, int limit);
int mAinTrigger(UnitInfo* uH);
int mAinGetSelectChannel(UnitInfo* uH, int* ch_, int* cnt_);
int mAinGetCurChannel(UnitInfo* uH, int* channel_);
int mAinGetChannelCount(UnitInfo* uH, int* cnt_);
int mAinGetTimeOut(UnitInfo* uH, unsigned int* time_);
int mAinGetGain(UnitInfo* uH, int* gain_);
int mAinGetRange(UnitInfo* uH, int* low_, int* high_);
int mAinGetBufferLimit(UnitInfo* uH, int* limit_);

QEL_EXTERN_C_END

#endif
