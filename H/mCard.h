/** @file mCard.h
 * @brief The card record and the card operations. */
#ifndef QEL_MCARD_H
#define QEL_MCARD_H

#include "mUnit.h"

QEL_EXTERN_C_BEGIN

/** Name of struct CardInfo. */
typedef struct CardInfo CardInfo;

/** The card record: header, card type and number, status, resource tables, the unit table and
 * the four card method slots. Built and owned by the card module; reached with mDriverGetCard or
 * mLocateCard. */
struct CardInfo {
  uint32_t mark;        /**< M_MARK_CARD */
  int32_t ver;          /**< M_OBJ_VERSION */
  int32_t error;        /**< last-error word */
  uint32_t type;        /**< card type */
  int32_t cardVer;      /**< M_OBJ_VERSION */
  int32_t cardNo;       /**< card number */
  uint32_t sts;         /**< status bits */
  uint32_t mode;        /**< bit 0: interrupt mode */
  uint32_t ioAdr[8];    /**< I/O ranges: base addresses */
  int32_t ioSize[8];    /**< sizes of those ranges */
  uint32_t memAdr[8];   /**< memory ranges: base addresses */
  int32_t memSize[8];   /**< sizes of those ranges */
  int32_t irqNo[4];     /**< interrupt lines */
  int32_t dmaNo[4];     /**< DMA channels */
  void* driver;         /**< owning DriverInfo */
  int32_t unitCnt;      /**< entries in units */
  UnitInfo** units;     /**< the card's unit records */
  /** Method slot behind mCardReset(). */
  int (*Reset)(CardInfo* cH);
  /** Method slot behind mCardOpen(). */
  int (*Open)(CardInfo* cH, unsigned control);
  /** Method slot behind mCardClose(). */
  int (*Close)(CardInfo* cH, unsigned control);
  /** Method slot behind mCardControl(). */
  int (*Control)(CardInfo* cH, unsigned control);
};

QEL_STATIC_ASSERT(offsetof(CardInfo, ioAdr) == 32, "CardInfo.ioAdr");
QEL_STATIC_ASSERT(offsetof(CardInfo, ioSize) == 64, "CardInfo.ioSize");
QEL_STATIC_ASSERT(offsetof(CardInfo, memAdr) == 96, "CardInfo.memAdr");
QEL_STATIC_ASSERT(offsetof(CardInfo, memSize) == 128, "CardInfo.memSize");
QEL_STATIC_ASSERT(offsetof(CardInfo, irqNo) == 160, "CardInfo.irqNo");
QEL_STATIC_ASSERT(offsetof(CardInfo, dmaNo) == 176, "CardInfo.dmaNo");
QEL_STATIC_ASSERT(offsetof(CardInfo, driver) == 192, "CardInfo.driver");
QEL_STATIC_ASSERT(offsetof(CardInfo, unitCnt) == 200, "CardInfo.unitCnt");
QEL_STATIC_ASSERT(offsetof(CardInfo, units) == 208, "CardInfo.units");
QEL_STATIC_ASSERT(offsetof(CardInfo, Reset) == 216, "CardInfo.Reset");
QEL_STATIC_ASSERT(sizeof(CardInfo) == 248, "CardInfo size");

/** @name Card operations
 * Handle check (-4, -6, -8), then one slot call or one field read. Results go through the
 * pointers only on success.
 * @{ */
/** Handle check (-4, -6, -8), then the card's Reset slot: resets and closes every unit,
 * interrupt mode off. */
int mCardReset(CardInfo* cH);
/** Handle check (-4, -6, -8), then the card's Open slot: opens every unit (the interrupt unit
 * only with an interrupt line) and resets them; control bit 0 sets interrupt mode
 * (M_KQ_CARD_INTERRUPT); -9 when the card is not closed. */
int mCardOpen(CardInfo* cH, unsigned control);
/** Handle check (-4, -6, -8), then the card's Close slot: closes every unit; both outputs return
 * to code 0; -9 unless open. */
int mCardClose(CardInfo* cH, unsigned control);
/** Handle check (-4, -6, -8), then the card's Control slot: control bit 0 sets interrupt mode
 * (with bit 15 set the mode is kept); -1 refreshes the status of every unit; -9 unless open. */
int mCardControl(CardInfo* cH, unsigned control);
/** Handle check (-4, -6, -8), then the card's driver record into *dH_. */
int _mCardGetOwnerDriver(CardInfo* cH, void** dH_);
/** Handle check (-4, -6, -8), then the number of entries in the card's unit table (5 on this
 * card). */
int mCardGetUnitCount(CardInfo* cH, int* count_);
/** Refreshes sts through Control(-1), ignoring its result, then delivers it. */
int mCardGetStatus(CardInfo* cH, unsigned* sts_);
/** Handle check (-4, -6, -8), then the card's mode bits (bit 0: interrupt mode) into *mode_. */
int mCardGetMode(CardInfo* cH, unsigned* mode_);
/** Resource table entries: -3 for an offset outside the table (0..7, or 0..3 for irq and dma). */
int mCardGetIoRes(CardInfo* cH, int off, unsigned* ioAdr_, int* size_);
/** Handle check (-4, -6, -8), then memory range entry off (0..7): base and size; -3 outside. */
int mCardGetMemRes(CardInfo* cH, int off, uint32_t* memAdr_, int* size_);
/** Handle check (-4, -6, -8), then interrupt line entry off (0..3), -1 for none; -3 outside. */
int mCardGetIrqRes(CardInfo* cH, int off, int* irqNo_);
/** Handle check (-4, -6, -8), then DMA channel entry off (0..3); -3 outside. */
int mCardGetDmaRes(CardInfo* cH, int off, int* dmaNo_);
/** First unit of that type and number: -1 without a unit table, -3 when none matches. */
int mCardGetUnit(CardInfo* cH, unsigned unitType, int unitNo, UnitInfo** uH_);
/** Unit table entry: -3 for an index outside 0..unitCnt-1, then -1 without a table. */
int mCardGetUnitList(CardInfo* cH, int index, UnitInfo** uH_);
/** The card of a driver already in the process: -23 when there is none. */
int mLocateCard(unsigned cardType, int cardNo, CardInfo** cH_);
/** @} */

/** Unchecked: the card's driver. */
void* _mGetDriverFromCard(void* cH);

QEL_EXTERN_C_END

#endif
