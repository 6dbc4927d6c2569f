/** @file mDriver.h
 * @brief The driver record, driver open, close and location, and the driver operations. */
#ifndef QEL_MDRIVER_H
#define QEL_MDRIVER_H

#include "mCard.h"

QEL_EXTERN_C_BEGIN

/** Name of struct DriverInfo. */
typedef struct DriverInfo DriverInfo;

/** The driver record of one card: header, card type and number, status, the card, the resources
 * it was opened with and the driver method slots. Built and owned by the card module; obtained
 * with mOpenDriver. */
struct DriverInfo {
  uint32_t mark;        /**< M_MARK_DRIVER */
  int32_t ver;          /**< M_OBJ_VERSION */
  int32_t error;        /**< last-error word */
  uint32_t type;        /**< card type */
  int32_t drvrVer;      /**< M_OBJ_VERSION */
  int32_t drvrNo;       /**< card number the driver was created for */
  uint32_t sts;         /**< status bits */
  uint32_t mode;        /**< mode bits */
  CardInfo* card;       /**< the card of this driver */
  int32_t attachCnt;    /**< drivers attached to this one */
  void* attachLinks;    /**< the attached drivers */
  uint32_t ioAdr;       /**< I/O port base of the card */
  uint32_t brdgAdr;     /**< bridge address */
  uint32_t memAdr;      /**< memory base address */
  int32_t irqNo;        /**< interrupt line, -1 for none */
  int32_t dmaNo;        /**< DMA channel */
  /** Method slot behind mDriverOpen(). */
  int (*Open)(DriverInfo* dH, unsigned port, uint32_t mem, int irqNo, int dmaNo);
  /** Method slot behind mDriverClose(). */
  int (*Close)(DriverInfo* dH);
  /** Method slot behind mDriverConfig(). */
  int (*Config)(DriverInfo* dH, int config, int para);
  /** Method slot behind mDriverGetConfig(). */
  int (*GetConfig)(DriverInfo* dH, int config, int* para);
  /** Method slot behind mDriverAttachDriver(). */
  int (*AttachDriver)(DriverInfo* dH, DriverInfo* dH2);
  /** Method slot behind mDriverDetachDriver(). */
  int (*DetachDriver)(DriverInfo* dH, DriverInfo* dH2);
  void* handleDLL;      /**< load handle of the card module, stored by mOpenDriver */
};

QEL_STATIC_ASSERT(offsetof(DriverInfo, card) == 32, "DriverInfo.card");
QEL_STATIC_ASSERT(offsetof(DriverInfo, attachCnt) == 40, "DriverInfo.attachCnt");
QEL_STATIC_ASSERT(offsetof(DriverInfo, attachLinks) == 48, "DriverInfo.attachLinks");
QEL_STATIC_ASSERT(offsetof(DriverInfo, ioAdr) == 56, "DriverInfo.ioAdr");
QEL_STATIC_ASSERT(offsetof(DriverInfo, dmaNo) == 72, "DriverInfo.dmaNo");
QEL_STATIC_ASSERT(offsetof(DriverInfo, Open) == 80, "DriverInfo.Open");
QEL_STATIC_ASSERT(offsetof(DriverInfo, handleDLL) == 128, "DriverInfo.handleDLL");
QEL_STATIC_ASSERT(sizeof(DriverInfo) == 136, "DriverInfo size");

/** @name Open name of a card module, "KQ%04x.DLL"
 * Open name of a card module, "KQ%04x.DLL", and the buffer it is built in.
 * @{ */
/** Open name of a card module, from its card type: "KQ%04x.DLL". */
#define M_DRIVER_OPEN_NAME_FORMAT "KQ%04x.DLL"
/** Size of the buffer _mFormDriverOpenName fills. */
#define M_DRIVER_OPEN_NAME_SIZE 16
/** @} */

/** @name Driver operations
 * Handle check (-4, -6, -8), then one slot call or one field read. Results go through the
 * pointers only on success.
 * @{ */
/** Handle check (-4, -6, -8), then the driver's Open slot: -19 when open; -3 when a non-zero
 * argument differs from the card's resource (0 accepts any). */
int mDriverOpen(DriverInfo* dH, unsigned port, uint32_t mem, int irqNo, int dmaNo);
/** Handle check (-4, -6, -8), then the driver's Close slot: -20 when it is not open. */
int mDriverClose(DriverInfo* dH);
/** Handle check (-4, -6, -8), then the driver's Config slot (M_ERR_NOT_SUPPORTED on this card). */
int mDriverConfig(DriverInfo* dH, int config, int para);
/** Handle check (-4, -6, -8), then the driver's GetConfig slot (M_ERR_NOT_SUPPORTED on this
 * card). */
int mDriverGetConfig(DriverInfo* dH, int config, int* para);
/** Both handles are checked before the first one's slot is called. */
int mDriverAttachDriver(DriverInfo* dH, DriverInfo* dH2);
/** Both handles checked, then the DetachDriver slot of the first (M_ERR_NOT_SUPPORTED on this
 * card). */
int mDriverDetachDriver(DriverInfo* dH, DriverInfo* dH2);
/** Handle check (-4, -6, -8), then the driver's card record into *cH_. */
int mDriverGetCard(DriverInfo* dH, CardInfo** cH_);
/** sts as stored: a driver has no Control slot to refresh it. */
int mDriverGetStatus(DriverInfo* dH, unsigned* sts_);
/** Handle check (-4, -6, -8), then the driver's mode bits into *mode_ (0 on this card). */
int mDriverGetMode(DriverInfo* dH, unsigned* mode_);
/** @} */

/** Unchecked: the driver's card. */
CardInfo* _mGetCardFromDriver(void* dH);

/** Builds the open name of a card type into name_ (always NUL-terminated). */
void _mFormDriverOpenName(unsigned cardType, char name_[M_DRIVER_OPEN_NAME_SIZE]);

/** A driver already in the process for that card type and number: 0, or -23. */
int mLocateDriver(unsigned cardType, int cardNo, DriverInfo** dH_);
/** Finds or creates the driver (loading its card module) and opens it: 0, -3 (cardNo not
 * positive), -15 (module not loadable), -17 (not created or not opened). */
int mOpenDriver(unsigned cardType, int cardNo, unsigned port, uint32_t mem, int irqNo, int dmaNo,
                DriverInfo** dH_);
/** Closes the driver, hands it back to its module and releases the module: 0, -4/-6/-8, -20
 * (close failed), -16 (module no longer loaded). */
int mCloseDriver(DriverInfo* dH);

QEL_EXTERN_C_END

#endif
