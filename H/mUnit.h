/** @file mUnit.h
 * @brief The unit record every unit kind begins with, and the generic unit operations. */
#ifndef QEL_MUNIT_H
#define QEL_MUNIT_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

/** @name Status bits shared by drivers, cards and units
 * @{ */
#define M_STS_OPEN 0x8000u     /**< set by Open, cleared by Close; Reset clears the whole word */
#define M_STS_KEEP 0x4000u     /**< driver: mCloseDriver keeps the module loaded */
#define M_STS_ENABLED 0x0001u  /**< unit enabled (or clock running) */
#define M_CONTROL_REFRESH 0xFFFFFFFFu /**< Control(-1): refresh sts from the hardware */
/** @} */

typedef struct UnitInfo UnitInfo, *UnitHandle;
/** @typedef UnitInfo
 * Name of struct UnitInfo. */
/** @typedef UnitHandle
 * Pointer to a unit record. */

/** The record every unit kind begins with: header, identity, status, resources and the four
 * generic method slots. Built and owned by the card module. */
struct UnitInfo {
  uint32_t mark;    /**< M_MARK_UNIT for every unit kind */
  int32_t ver;      /**< M_OBJ_VERSION */
  int32_t error;    /**< last-error word */
  uint32_t type;    /**< M_UNIT_... */
  int32_t unitVer;  /**< version of the kind's extension */
  int32_t unitNo;   /**< number among the units of its type, from 1 */
  uint32_t sts;     /**< status bits */
  uint32_t mode;    /**< kind-specific mode bits */
  uint32_t ioAdr;   /**< I/O base address used by the unit */
  int32_t ioSize;   /**< size of that I/O range */
  uint32_t memAdr;  /**< memory base address */
  int32_t memSize;  /**< size of that memory range */
  int32_t irqNo;    /**< interrupt line, -1 for none */
  int32_t dmaNo;    /**< DMA channel */
  void* card;       /**< owning CardInfo */
  void* upper;      /**< unit this one is a sub-unit of, or null */
  int32_t unitCnt;  /**< number of sub-units */
  void** units;     /**< sub-unit records, or null */
  /** Method slot behind mUnitReset(). */
  int (*Reset)(UnitInfo* uH);
  /** Method slot behind mUnitOpen(). */
  int (*Open)(UnitInfo* uH, unsigned control);
  /** Method slot behind mUnitClose(). */
  int (*Close)(UnitInfo* uH, unsigned control);
  /** Method slot behind mUnitControl(). */
  int (*Control)(UnitInfo* uH, unsigned control);
};

QEL_STATIC_ASSERT(offsetof(UnitInfo, type) == 12, "UnitInfo.type");
QEL_STATIC_ASSERT(offsetof(UnitInfo, ioAdr) == 32, "UnitInfo.ioAdr");
QEL_STATIC_ASSERT(offsetof(UnitInfo, dmaNo) == 52, "UnitInfo.dmaNo");
QEL_STATIC_ASSERT(offsetof(UnitInfo, card) == 56, "UnitInfo.card");
QEL_STATIC_ASSERT(offsetof(UnitInfo, unitCnt) == 72, "UnitInfo.unitCnt");
QEL_STATIC_ASSERT(offsetof(UnitInfo, units) == 80, "UnitInfo.units");
QEL_STATIC_ASSERT(offsetof(UnitInfo, Reset) == 88, "UnitInfo.Reset");
QEL_STATIC_ASSERT(offsetof(UnitInfo, Control) == 112, "UnitInfo.Control");
QEL_STATIC_ASSERT(sizeof(UnitInfo) == 120, "UnitInfo size");

/** @name Generic unit operations
 * Handle check (-4, -6, -8) on a unit of any type, then one slot call or one field read. Results
 * go through the pointers only on success.
 * @{ */
/** Handle check (-4, -6, -8), then the unit's Reset slot: the unit is reset and closed. */
int mUnitReset(UnitInfo* uH);
/** Handle check (-4, -6, -8), then the unit's Open slot: -9 when the unit is not closed. */
int mUnitOpen(UnitInfo* uH, unsigned control);
/** Handle check (-4, -6, -8), then the unit's Close slot: -9 when it is not open. */
int mUnitClose(UnitInfo* uH, unsigned control);
/** Handle check (-4, -6, -8), then the unit's Control slot with a kind-specific control word
 * (interrupt unit: 1 arms, 2 disarms). */
int mUnitControl(UnitInfo* uH, unsigned control);
/** Handle check (-4, -6, -8), then the unit's card record into *cH_. */
int mUnitGetOwnerCard(UnitInfo* uH, void** cH_);
/** Handle check (-4, -6, -8), then the unit this one is a sub-unit of (or null) into *uH_. */
int mUnitGetUpperUnit(UnitInfo* uH, UnitInfo** uH_);
/** Handle check (-4, -6, -8), then the number of sub-units into *count_. */
int mUnitGetSubUnitCount(UnitInfo* uH, int* count_);
/** Refreshes sts through Control(-1), ignoring its result, then delivers it. */
int mUnitGetStatus(UnitInfo* uH, unsigned* sts_);
/** Handle check (-4, -6, -8), then the unit's kind-specific mode bits into *mode_. */
int mUnitGetMode(UnitInfo* uH, unsigned* mode_);
/** Handle check (-4, -6, -8), then the unit's I/O base and size. */
int mUnitGetIoRes(UnitInfo* uH, unsigned* ioAdr_, int* size_);
/** Handle check (-4, -6, -8), then the unit's memory base and size. */
int mUnitGetMemRes(UnitInfo* uH, uint32_t* memAdr_, int* size_);
/** Handle check (-4, -6, -8), then the unit's interrupt line (-1 for none). */
int mUnitGetIrqRes(UnitInfo* uH, int* irqNo_);
/** Handle check (-4, -6, -8), then the unit's DMA channel. */
int mUnitGetDmaRes(UnitInfo* uH, int* dmaNo_);
/** First sub-unit of that type and number: -1 without a sub-unit table, -3 when none matches. */
int mUnitGetSubUnit(UnitInfo* uH, unsigned unitType, int unitNo, UnitInfo** uH_);
/** Sub-unit table entry: -3 for an index outside 0..unitCnt-1, then -1 without a table. */
int mUnitGetSubUnitList(UnitInfo* uH, int index, UnitInfo** uH_);
/** @} */

/** Unchecked: the unit's card. */
void* _mGetCardFromUnit(void* uH);

QEL_EXTERN_C_END

#endif
