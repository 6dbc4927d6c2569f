/** @file mLibDrvr.h
 * @brief A card module with its three driver entry points. */
#ifndef QEL_MLIBDRVR_H
#define QEL_MLIBDRVR_H

#include "mLib.h"
#include "mObj.h"

QEL_EXTERN_C_BEGIN

/** @name Entry points 2 to 4 of a card module
 * @{ */
/** Entry point 2 of a card module: creates and opens the driver of a card. */
typedef int (*mCreateDriverProc)(int cardNo, unsigned portAdr, uint32_t memAdr, int irqNo,
                                 int dmaNo, void** dH_);
/** Entry point 3 of a card module: closes a driver and frees its card. */
typedef int (*mCloseDriverProc)(void* dH);
/** Entry point 4 of a card module: the driver of a card number it already serves. */
typedef int (*mLocateDriverProc)(int cardNo, void** dH_);
/** @} */

/** A card module with its four entry points, as mOpenDriver binds it. */
typedef struct DriverLibInfo {
  LibInfo libInfo;                /**< the module record; its header is this record's header */
  mCreateDriverProc CreateDriver; /**< entry point 2 */
  mCloseDriverProc CloseDriver;   /**< entry point 3 */
  mLocateDriverProc LocateDriver; /**< entry point 4 */
} DriverLibInfo;

QEL_STATIC_ASSERT(offsetof(DriverLibInfo, libInfo) == 0, "DriverLibInfo.libInfo");
QEL_STATIC_ASSERT(offsetof(DriverLibInfo, CreateDriver) == 48, "DriverLibInfo.CreateDriver");
QEL_STATIC_ASSERT(offsetof(DriverLibInfo, CloseDriver) == 56, "DriverLibInfo.CloseDriver");
QEL_STATIC_ASSERT(offsetof(DriverLibInfo, LocateDriver) == 64, "DriverLibInfo.LocateDriver");
QEL_STATIC_ASSERT(sizeof(DriverLibInfo) == 72, "DriverLibInfo size");

/** 0, or -23 when the module is not loaded. */
int _mLocateLibDrvr(signed char* name, DriverLibInfo* hL);
/** 0, or -21 when loading fails. */
int mInitLibDrvr(signed char* name, DriverLibInfo* hL);
/** 0, or -22 when mEndLib fails for any reason. */
int mEndLibDrvr(DriverLibInfo* hL);
/** mInitLibDrvr on a record from the heap: 0, -24 or -21. */
int mCreateLibDrvr(signed char* name, DriverLibInfo** hL_);
/** Handle check, mEndLibDrvr (-22 when it fails), then frees the record. */
int mDeleteLibDrvr(DriverLibInfo* hL);
/** @name Forwarders
 * Handle check, then the entry point's result unchanged (-12 when it is missing).
 * @{ */
/** Handle check, then entry point 1 (-12 when missing). */
int mLibDrvrGetVersion(DriverLibInfo* hL, int* ver_);
/** Handle check, then entry point 2 with the arguments unchanged (-12 when missing). */
int mLibDrvrCreateDriver(DriverLibInfo* hL, int cardNo, unsigned portAdr, uint32_t memAdr,
                         int irqNo, int dmaNo, void** dH_);
/** Handle check, then entry point 3 (-12 when missing). */
int mLibDrvrCloseDriver(DriverLibInfo* hL, void* dH);
/** Handle check, then entry point 4 (-12 when missing). */
int mLibDrvrLocateDriver(DriverLibInfo* hL, int cardNo, void** dH_);
/** @} */

QEL_EXTERN_C_END

#endif
