/** @file sNtd.h
 * @brief Raw NT device channel: open a kernel device by name, send requests, close it. */
#ifndef QEL_SNTD_H
#define QEL_SNTD_H

#include "mObj.h"
#include "qelw32.h"

QEL_EXTERN_C_BEGIN

/** @name Results of the raw channel calls
 * @{ */
/** Result of a raw NT channel call that succeeded. */
#define S_NTD_OK 0
/** Result of a raw NT channel call that failed. */
#define S_NTD_FAIL (-1)
/** @} */

/** Opens "\\.\ntdName"; null on the Windows 95 family, for a name over 35 characters, or when
 * the device refuses. */
HANDLE CreateNtdControl(const char* ntdName);
/** 0, or -1 for a null handle (nothing is closed then). */
int CloseNtdControl(HANDLE hNtd);
/** One request; ctb is input and output buffer of ctbSize bytes.  0, or -1. */
int CallNtdControl(HANDLE hNtd, uint32_t control, void* ctb, uint32_t ctbSize);
/** One request sending inSize bytes of ctb and receiving up to outSize bytes into it; the number
 * of bytes returned (0 or more), or -1. */
int CallNtdControl2(HANDLE hNtd, uint32_t control, void* ctb, uint32_t inSize, uint32_t outSize);

QEL_EXTERN_C_END

#endif
