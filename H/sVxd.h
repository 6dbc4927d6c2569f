/** @file sVxd.h
 * @brief Raw Windows 95 device channel: open a virtual device driver, send requests, close. */
#ifndef QEL_SVXD_H
#define QEL_SVXD_H

#include "mObj.h"
#include "qelw32.h"

QEL_EXTERN_C_BEGIN

/** @name Results of the raw channel calls
 * @{ */
/** Result of a raw Windows 95 channel call that succeeded. */
#define S_VXD_OK 0
/** Result of a raw Windows 95 channel call that failed. */
#define S_VXD_FAIL (-1)
/** @} */

/** Opens (and so loads) "\\.\vxdName"; null unless the platform is of the Windows 95 family, for
 * a name over 35 characters, or when the driver cannot be opened. */
HANDLE CreateVxdControl(const char* vxdName);
/** 0, or -1 for a null handle. */
int CloseVxdControl(HANDLE hVxD);
/** One request; ctb travels as the output buffer only, the driver reads its inputs there.
 * 0, or -1. */
int CallVxdControl(HANDLE hVxD, uint32_t control, void* ctb, uint32_t ctbSize);

QEL_EXTERN_C_END

#endif
