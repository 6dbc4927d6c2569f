/** @file mUntHint.h
 * @brief The interrupt unit record and its client calls. */
#ifndef QEL_MUNTHINT_H
#define QEL_MUNTHINT_H

#include "mEvent.h"
#include "mUnit.h"

QEL_EXTERN_C_BEGIN

/** An interrupt handler; this card does not take handlers (mHintAttachHandler answers -12). */
typedef int (*mHintHandler)(void);

/** The interrupt unit: a UnitInfo followed by its ten slots and the card module's own fields. */
typedef struct HintUnitInfo {
  /** The generic unit record this kind begins with. */
  UnitInfo unit;
  /** Method slot behind mHintAttachHandler(). */
  int (*AttachHandler)(UnitInfo* uH, mHintHandler handler_, void* data_);
  /** Method slot behind mHintDetachHandler(). */
  int (*DetachHandler)(UnitInfo* uH);
  /** Method slot behind mHintWaitTrigger(). */
  int (*WaitTrigger)(UnitInfo* uH, int timeOut);
  /** Method slot behind mHintGetStatus(). */
  int (*GetStatus)(UnitInfo* uH, unsigned int* status_, unsigned int* count_);
  /** Method slot behind mHintSetPortMask(). */
  int (*SetPortMask)(UnitInfo* uH, UnitInfo* puH, int portOff, unsigned int xorVal,
                     unsigned int andVal, unsigned int chkVal);
  /** Method slot behind mHintResetPortMask(). */
  int (*ResetPortMask)(UnitInfo* uH);
  /** Method slot behind mHintSetCountMask(). */
  int (*SetCountMask)(UnitInfo* uH, unsigned int count);
  /** Method slot behind mHintResetCountMask(). */
  int (*ResetCountMask)(UnitInfo* uH);
  /** Method slot behind mHintSetWorkData(). */
  int (*SetWorkData)(UnitInfo* uH, int off, unsigned int data);
  /** Method slot behind mHintGetWorkData(). */
  int (*GetWorkData)(UnitInfo* uH, int off, unsigned int* data_);
  int32_t intIrq;        /**< interrupt registration made at card creation */
  /** card number of the interrupt registration */
  int32_t intCardNo;
  /** base port of the interrupt registration */
  int32_t intPort;
  int32_t intEnabled;    /**< 1 while armed through Control */
  uint32_t intStatus;    /**< status word last fetched from the card device */
  uint32_t intCount;     /**< interrupt count last fetched */
  uint32_t countMask;    /**< count mask last set */
  uint32_t workData[8];  /**< work words as last set or fetched */
  int32_t intId;         /**< interrupt id at the card device (the card number), 0 for none */
  EventInfo intEvent;    /**< signalled by the card device on an interrupt */
} HintUnitInfo;

QEL_STATIC_ASSERT(offsetof(HintUnitInfo, AttachHandler) == 120, "HintUnitInfo.AttachHandler");
QEL_STATIC_ASSERT(offsetof(HintUnitInfo, GetWorkData) == 192, "HintUnitInfo.GetWorkData");
QEL_STATIC_ASSERT(offsetof(HintUnitInfo, intIrq) == 200, "HintUnitInfo.intIrq");
QEL_STATIC_ASSERT(offsetof(HintUnitInfo, workData) == 228, "HintUnitInfo.workData");
QEL_STATIC_ASSERT(offsetof(HintUnitInfo, intId) == 260, "HintUnitInfo.intId");
QEL_STATIC_ASSERT(offsetof(HintUnitInfo, intEvent) == 264, "HintUnitInfo.intEvent");
QEL_STATIC_ASSERT(sizeof(HintUnitInfo) == 328, "HintUnitInfo size");

/** @name Interrupt calls
 * Unit-kind check for M_UNIT_HINT (-4, -6, -8, -7, -8), then one slot call with the arguments
 * unchanged.
 * @{ */
/** A null handler_ is refused with -3 after the handle check. */
int mHintAttachHandler(UnitInfo* uH, mHintHandler handler_, void* data_);
/** Unit-kind check for M_UNIT_HINT (-4, -6, -8, -7, -8), then the DetachHandler slot
 * (M_ERR_NOT_SUPPORTED on this card). */
int mHintDetachHandler(UnitInfo* uH);
/** Unit-kind check for M_UNIT_HINT (-4, -6, -8, -7, -8), then the WaitTrigger slot: waits up to
 * timeOut ms for the interrupt outside the module lock: 0, M_ERR_TIMEOUT, -1; -9 unless armed. */
int mHintWaitTrigger(UnitInfo* uH, int timeOut);
/** Unit-kind check for M_UNIT_HINT (-4, -6, -8, -7, -8), then the GetStatus slot: the interrupt
 * status word and count from the card device (-31 when it fails). */
int mHintGetStatus(UnitInfo* uH, unsigned int* status_, unsigned int* count_);
/** puH is passed to the slot untested. */
int mHintSetPortMask(UnitInfo* uH, UnitInfo* puH, int portOff, unsigned int xorVal,
                     unsigned int andVal, unsigned int chkVal);
/** Unit-kind check for M_UNIT_HINT (-4, -6, -8, -7, -8), then the ResetPortMask slot
 * (M_ERR_NOT_SUPPORTED on this card). */
int mHintResetPortMask(UnitInfo* uH);
/** Unit-kind check for M_UNIT_HINT (-4, -6, -8, -7, -8), then the SetCountMask slot: the count
 * mask sent to the card device. */
int mHintSetCountMask(UnitInfo* uH, unsigned int count);
/** Unit-kind check for M_UNIT_HINT (-4, -6, -8, -7, -8), then the ResetCountMask slot: count
 * mask 0. */
int mHintResetCountMask(UnitInfo* uH);
/** Unit-kind check for M_UNIT_HINT (-4, -6, -8, -7, -8), then the SetWorkData slot: work word
 * off (0..7, else -3) at the card device. */
int mHintSetWorkData(UnitInfo* uH, int off, unsigned int data);
/** Unit-kind check for M_UNIT_HINT (-4, -6, -8, -7, -8), then the GetWorkData slot: work word
 * off (0..7, else -3) from the card device. */
int mHintGetWorkData(UnitInfo* uH, int off, unsigned int* data_);
/** @} */

QEL_EXTERN_C_END

#endif
