/** @file mNtd.h
 * @brief NT command channel record: one open kernel device behind a handle record. */
#ifndef QEL_MNTD_H
#define QEL_MNTD_H

#include "dev_ntd_commands.h"
#include "mObj.h"
#include "qelw32.h"

QEL_EXTERN_C_BEGIN

/** An open NT kernel device (the command driver or the card device) behind a handle record. */
typedef struct NtdInfo {
  uint32_t mark;    /**< M_MARK_NTD */
  int32_t ver;      /**< M_OBJ_VERSION */
  int32_t error;    /**< last-error word */
  const char* name; /**< device name given to mInitNtd; not copied */
  HANDLE hNtd;      /**< the open device; never null in a valid record */
} NtdInfo, *NtdHandle;
/** @typedef NtdHandle
 * Pointer to an NT channel record. */

QEL_STATIC_ASSERT(offsetof(NtdInfo, mark) == 0, "NtdInfo.mark");
QEL_STATIC_ASSERT(offsetof(NtdInfo, ver) == 4, "NtdInfo.ver");
QEL_STATIC_ASSERT(offsetof(NtdInfo, error) == 8, "NtdInfo.error");
QEL_STATIC_ASSERT(offsetof(NtdInfo, name) == 16, "NtdInfo.name");
QEL_STATIC_ASSERT(offsetof(NtdInfo, hNtd) == 24, "NtdInfo.hNtd");
QEL_STATIC_ASSERT(sizeof(NtdInfo) == 32, "NtdInfo size");

/* The version request's code and block (M_NTD_CODE_GET_VERSION, NtdGetVerCtb) and the NT
 * control code scheme (M_NTD_CTL_CODE) are the device contract's (dev_ntd_commands.h). */
/** Major part (bits 8-15) of an NT device's version word. */
#define M_NTD_VERSION_MAJOR(v) M_DEV_VERSION_MAJOR(v)
/** Minor part (bits 0-7) of an NT device's version word. */
#define M_NTD_VERSION_MINOR(v) M_DEV_VERSION_MINOR(v)

/** Zeroes the record and opens the device "\\.\ntdname": 0 or -17. */
int mInitNtd(const char* ntdname, NtdInfo* dH);
/** Handle check (-4, -6, -8), then closes the device and zeroes the record: 0 or -22. */
int mEndNtd(NtdInfo* dH);
/** mInitNtd on a record from the heap: 0, -24 or -21. */
int mCreateNtd(const char* ntdname, NtdInfo** dH_);
/** Handle check, mEndNtd (-22 when it fails), then frees the record. */
int mDeleteNtd(NtdInfo* dH);
/** The device's version word, unjudged. */
int mNtdGetVersion(NtdInfo* dH, int* ver_);

QEL_EXTERN_C_END

#endif
