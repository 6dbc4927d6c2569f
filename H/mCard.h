/* mCard.h - the card record and the card operations. */
#ifndef QEL_MCARD_H
#define QEL_MCARD_H

#include "mUnit.h"

QEL_EXTERN_C_BEGIN

typedef struct CardInfo CardInfo;

struct CardInfo {
  uint32_t mark;        /* M_MARK_CARD */
  int32_t ver;          /* M_OBJ_VERSION */
  int32_t error;        /* last-error word */
  uint32_t type;        /* card type */
  int32_t cardVer;      /* M_OBJ_VERSION */
  int32_t cardNo;       /* card number */
  uint32_t sts;         /* status bits */
  uint32_t mode;        /* bit 0: interrupt mode */
  uint32_t ioAdr[8];    /* I/O ranges: base addresses */
  int32_t ioSize[8];    /* sizes of those ranges */
  uint32_t memAdr[8];   /* memory ranges: base addresses */
  int32_t memSize[8];   /* sizes of those ranges */
  int32_t irqNo[4];     /* interrupt lines */
  int32_t dmaNo[4];     /* DMA channels */
  void* driver;         /* owning DriverInfo */
  int32_t unitCnt;      /* entries in units */
  UnitInfo** units;     /* the card's unit records */
  int (*Reset)(CardInfo* cH);
  int (*Open)(CardInfo* cH, unsigned control);
  int (*Close)(CardInfo* cH, unsigned control);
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

QEL_EXTERN_C_END

#endif
