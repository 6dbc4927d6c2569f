/* mUntHint.h - the interrupt unit record and its client calls. */
#ifndef QEL_MUNTHINT_H
#define QEL_MUNTHINT_H

#include "mEvent.h"
#include "mUnit.h"

QEL_EXTERN_C_BEGIN

typedef int (*mHintHandler)(void);

typedef struct HintUnitInfo {
  UnitInfo unit;
  int (*AttachHandler)(UnitInfo* uH, mHintHandler handler_, void* data_);
  int (*DetachHandler)(UnitInfo* uH);
  int (*WaitTrigger)(UnitInfo* uH, int timeOut);
  int (*GetStatus)(UnitInfo* uH, unsigned int* status_, unsigned int* count_);
  int (*SetPortMask)(UnitInfo* uH, UnitInfo* puH, int portOff, unsigned int xorVal,
                     unsigned int andVal, unsigned int chkVal);
  int (*ResetPortMask)(UnitInfo* uH);
  int (*SetCountMask)(UnitInfo* uH, unsigned int count);
  int (*ResetCountMask)(UnitInfo* uH);
  int (*SetWorkData)(UnitInfo* uH, int off, unsigned int data);
  int (*GetWorkData)(UnitInfo* uH, int off, unsigned int* data_);
  int32_t intIrq;        /* interrupt registration made at card creation */
  int32_t intCardNo;
  int32_t intPort;
  int32_t intEnabled;    /* 1 while armed through Control */
  uint32_t intStatus;    /* status word last fetched from the card device */
  uint32_t intCount;     /* interrupt count last fetched */
  uint32_t countMask;    /* count mask last set */
  uint32_t workData[8];  /* work words as last set or fetched */
  int32_t intId;         /* interrupt id at the card device (the card number), 0 for none */
  EventInfo intEvent;    /* signalled by the card device on an interrupt */
} HintUnitInfo;

QEL_STATIC_ASSERT(offsetof(HintUnitInfo, AttachHandler) == 120, "HintUnitInfo.AttachHandler");
QEL_STATIC_ASSERT(offsetof(HintUnitInfo, GetWorkData) == 192, "HintUnitInfo.GetWorkData");
QEL_STATIC_ASSERT(offsetof(HintUnitInfo, intIrq) == 200, "HintUnitInfo.intIrq");
QEL_STATIC_ASSERT(offsetof(HintUnitInfo, workData) == 228, "HintUnitInfo.workData");
QEL_STATIC_ASSERT(offsetof(HintUnitInfo, intId) == 260, "HintUnitInfo.intId");
QEL_STATIC_ASSERT(offsetof(HintUnitInfo, intEvent) == 264, "HintUnitInfo.intEvent");
QEL_STATIC_ASSERT(sizeof(HintUnitInfo) == 328, "HintUnitInfo size");

/* Interrupt calls: unit-kind check for M_UNIT_HINT (-4, -6, -8, -7, -8), then one slot call
 * with the arguments unchanged. */
/* A null handler_ is refused with -3 after the handle check. */
int mHintAttachHandler(UnitInfo* uH, mHintHandler handler_, void* data_);
int mHintDetachHandler(UnitInfo* uH);
int mHintWaitTrigger(UnitInfo* uH, int timeOut);
int mHintGetStatus(UnitInfo* uH, unsigned int* status_, unsigned int* count_);
/* puH is passed to the slot untested. */
int mHintSetPortMask(UnitInfo* uH, UnitInfo* puH, int portOff, unsigned int xorVal,
                     unsigned int andVal, unsigned int chkVal);
int mHintResetPortMask(UnitInfo* uH);
int mHintSetCountMask(UnitInfo* uH, unsigned int count);
int mHintResetCountMask(UnitInfo* uH);
int mHintSetWorkData(UnitInfo* uH, int off, unsigned int data);
int mHintGetWorkData(UnitInfo* uH, int off, unsigned int* data_);

QEL_EXTERN_C_END

#endif
