/* mNtd.h - NT command channel record: one open kernel device behind a handle record. */
#ifndef QEL_MNTD_H
#define QEL_MNTD_H

#include "mObj.h"
#include "qelw32.h"

QEL_EXTERN_C_BEGIN

typedef struct NtdInfo {
  uint32_t mark;    /* M_MARK_NTD */
  int32_t ver;      /* M_OBJ_VERSION */
  int32_t error;    /* last-error word */
  const char* name; /* device name given to mInitNtd; not copied */
  HANDLE hNtd;      /* the open device; never null in a valid record */
} NtdInfo, *NtdHandle;

QEL_STATIC_ASSERT(offsetof(NtdInfo, mark) == 0, "NtdInfo.mark");
QEL_STATIC_ASSERT(offsetof(NtdInfo, ver) == 4, "NtdInfo.ver");
QEL_STATIC_ASSERT(offsetof(NtdInfo, error) == 8, "NtdInfo.error");
QEL_STATIC_ASSERT(offsetof(NtdInfo, name) == 16, "NtdInfo.name");
QEL_STATIC_ASSERT(offsetof(NtdInfo, hNtd) == 24, "NtdInfo.hNtd");
QEL_STATIC_ASSERT(sizeof(NtdInfo) == 32, "NtdInfo size");

/* Block of the version request (command index 1). */
typedef struct NtdGetVerCtb {
  int32_t version; /* bits 8-15 major, bits 0-7 minor; written by the device */
} NtdGetVerCtb;

QEL_STATIC_ASSERT(offsetof(NtdGetVerCtb, version) == 0, "NtdGetVerCtb.version");
QEL_STATIC_ASSERT(sizeof(NtdGetVerCtb) == 4, "NtdGetVerCtb size");

/* Parts of a version word. */
#define M_NTD_VERSION_MAJOR(v) ((((uint32_t)(v)) >> 8) & 0xFFu)
#define M_NTD_VERSION_MINOR(v) (((uint32_t)(v)) & 0xFFu)

/* NT control codes: device type 0xC725, function 0x800 + index, buffered, any access. */
#define M_NTD_DEVICE_TYPE 0xC725u
#define M_NTD_FUNCTION_BASE 0x800u
#define M_NTD_CTL_CODE(index) ((M_NTD_DEVICE_TYPE << 16) | ((M_NTD_FUNCTION_BASE + (index)) << 2))
#define M_NTD_CODE_GET_VERSION M_NTD_CTL_CODE(1u)

QEL_STATIC_ASSERT(M_NTD_CODE_GET_VERSION == 0xC7252004u, "version control code");

int mInitNtd(const char* ntdname, NtdInfo* dH);
int mEndNtd(NtdInfo* dH);
int mCreateNtd(const char* ntdname, NtdInfo** dH_);
int mDeleteNtd(NtdInfo* dH);
/* The device's version word, unjudged. */
int mNtdGetVersion(NtdInfo* dH, int* ver_);

QEL_EXTERN_C_END

#endif
