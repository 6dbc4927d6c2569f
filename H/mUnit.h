/* mUnit.h - the unit record every unit kind begins with, and the generic unit operations. */
#ifndef QEL_MUNIT_H
#define QEL_MUNIT_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

/* Status bits shared by drivers, cards and units. */
#define M_STS_OPEN 0x8000u     /* set by Open, cleared by Close; Reset clears the whole word */
#define M_STS_KEEP 0x4000u     /* driver: mCloseDriver keeps the module loaded */
#define M_STS_ENABLED 0x0001u  /* unit enabled (or clock running) */
#define M_CONTROL_REFRESH 0xFFFFFFFFu /* Control(-1): refresh sts from the hardware */

typedef struct UnitInfo UnitInfo, *UnitHandle;

struct UnitInfo {
  uint32_t mark;    /* M_MARK_UNIT for every unit kind */
  int32_t ver;      /* M_OBJ_VERSION */
  int32_t error;    /* last-error word */
  uint32_t type;    /* M_UNIT_... */
  int32_t unitVer;  /* version of the kind's extension */
  int32_t unitNo;   /* number among the units of its type, from 1 */
  uint32_t sts;     /* status bits */
  uint32_t mode;    /* kind-specific mode bits */
  uint32_t ioAdr;   /* I/O base address used by the unit */
  int32_t ioSize;   /* size of that I/O range */
  uint32_t memAdr;  /* memory base address */
  int32_t memSize;  /* size of that memory range */
  int32_t irqNo;    /* interrupt line, -1 for none */
  int32_t dmaNo;    /* DMA channel */
  void* card;       /* owning CardInfo */
  void* upper;      /* unit this one is a sub-unit of, or null */
  int32_t unitCnt;  /* number of sub-units */
  void** units;     /* sub-unit records, or null */
  int (*Reset)(UnitInfo* uH);
  int (*Open)(UnitInfo* uH, unsigned control);
  int (*Close)(UnitInfo* uH, unsigned control);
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

QEL_EXTERN_C_END

#endif
