/* mLibDrvr.h - a card module with its three driver entry points. */
#ifndef QEL_MLIBDRVR_H
#define QEL_MLIBDRVR_H

#include "mLib.h"
#include "mObj.h"

QEL_EXTERN_C_BEGIN

/* Entry points 2 to 4 of a card module. */
typedef int (*mCreateDriverProc)(int cardNo, unsigned portAdr, uint32_t memAdr, int irqNo,
                                 int dmaNo, void** dH_);
typedef int (*mCloseDriverProc)(void* dH);
typedef int (*mLocateDriverProc)(int cardNo, void** dH_);

typedef struct DriverLibInfo {
  LibInfo libInfo;                /* the module record; its header is this record's header */
  mCreateDriverProc CreateDriver; /* entry point 2 */
  mCloseDriverProc CloseDriver;   /* entry point 3 */
  mLocateDriverProc LocateDriver; /* entry point 4 */
} DriverLibInfo;

QEL_STATIC_ASSERT(offsetof(DriverLibInfo, libInfo) == 0, "DriverLibInfo.libInfo");
QEL_STATIC_ASSERT(offsetof(DriverLibInfo, CreateDriver) == 48, "DriverLibInfo.CreateDriver");
QEL_STATIC_ASSERT(offsetof(DriverLibInfo, CloseDriver) == 56, "DriverLibInfo.CloseDriver");
QEL_STATIC_ASSERT(offsetof(DriverLibInfo, LocateDriver) == 64, "DriverLibInfo.LocateDriver");
QEL_STATIC_ASSERT(sizeof(DriverLibInfo) == 72, "DriverLibInfo size");

/* 0, or -23 when the module is not loaded. */
int _mLocateLibDrvr(signed char* name, DriverLibInfo* hL);
/* 0, or -21 when loading fails. */
int mInitLibDrvr(signed char* name, DriverLibInfo* hL);
/* 0, or -22 when mEndLib fails for any reason. */
int mEndLibDrvr(DriverLibInfo* hL);
int mCreateLibDrvr(signed char* name, DriverLibInfo** hL_);
int mDeleteLibDrvr(DriverLibInfo* hL);
/* Forwarders: handle check, then the entry point's result unchanged (-12 when it is missing). */
int mLibDrvrGetVersion(DriverLibInfo* hL, int* ver_);
int mLibDrvrCreateDriver(DriverLibInfo* hL, int cardNo, unsigned portAdr, uint32_t memAdr,
                         int irqNo, int dmaNo, void** dH_);
int mLibDrvrCloseDriver(DriverLibInfo* hL, void* dH);
int mLibDrvrLocateDriver(DriverLibInfo* hL, int cardNo, void** dH_);

QEL_EXTERN_C_END

#endif
