/** @file mVxd.h
 * @brief Windows 95 command channel record: one open virtual device driver. */
#ifndef QEL_MVXD_H
#define QEL_MVXD_H

#include "dev_vxd_commands.h"
#include "mObj.h"
#include "qelw32.h"

QEL_EXTERN_C_BEGIN

/** An open Windows 95 virtual device driver behind a handle record. */
typedef struct VxdInfo {
  uint32_t mark;    /**< M_MARK_VXD */
  int32_t ver;      /**< M_OBJ_VERSION */
  int32_t error;    /**< last-error word */
  const char* name; /**< driver file name given to mInitVxd; not copied */
  HANDLE hVxd;      /**< the open driver */
} VxdInfo;

QEL_STATIC_ASSERT(offsetof(VxdInfo, mark) == 0, "VxdInfo.mark");
QEL_STATIC_ASSERT(offsetof(VxdInfo, ver) == 4, "VxdInfo.ver");
QEL_STATIC_ASSERT(offsetof(VxdInfo, error) == 8, "VxdInfo.error");
QEL_STATIC_ASSERT(offsetof(VxdInfo, name) == 16, "VxdInfo.name");
QEL_STATIC_ASSERT(offsetof(VxdInfo, hVxd) == 24, "VxdInfo.hVxd");
QEL_STATIC_ASSERT(sizeof(VxdInfo) == 32, "VxdInfo size");

/* The version request's code and block (M_VXD_CODE_GET_VERSION, VxdGetVerCtb) are the device
 * contract's (dev_vxd_commands.h). */
/** Major part (bits 8-15) of a Windows 95 driver's version word. */
#define M_VXD_VERSION_MAJOR(v) M_DEV_VERSION_MAJOR(v)
/** Minor part (bits 0-7) of a Windows 95 driver's version word. */
#define M_VXD_VERSION_MINOR(v) M_DEV_VERSION_MINOR(v)

/** Zeroes the record and opens the driver "\\.\vxdname": 0 or -17. */
int mInitVxd(const char* vxdname, VxdInfo* vH);
/** Handle check (-4, -6, -8), then closes the driver and zeroes the record: 0 or -22. */
int mEndVxd(VxdInfo* vH);
/** mInitVxd on a record from the heap: 0, -24 or -21. */
int mCreateVxd(const char* vxdname, VxdInfo** vH_);
/** Handle check, mEndVxd (-22 when it fails), then frees the record. */
int mDeleteVxd(VxdInfo* vH);
/** The driver's version word, unjudged. */
int mVxdGetVersion(VxdInfo* vH, int* ver_);

QEL_EXTERN_C_END

#endif
