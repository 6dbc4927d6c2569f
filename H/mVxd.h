/* mVxd.h - Windows 95 command channel record: one open virtual device driver. */
#ifndef QEL_MVXD_H
#define QEL_MVXD_H

#include "mObj.h"
#include "qelw32.h"

QEL_EXTERN_C_BEGIN

typedef struct VxdInfo {
  uint32_t mark;    /* M_MARK_VXD */
  int32_t ver;      /* M_OBJ_VERSION */
  int32_t error;    /* last-error word */
  const char* name; /* driver file name given to mInitVxd; not copied */
  HANDLE hVxd;      /* the open driver */
} VxdInfo;

QEL_STATIC_ASSERT(offsetof(VxdInfo, mark) == 0, "VxdInfo.mark");
QEL_STATIC_ASSERT(offsetof(VxdInfo, ver) == 4, "VxdInfo.ver");
QEL_STATIC_ASSERT(offsetof(VxdInfo, error) == 8, "VxdInfo.error");
QEL_STATIC_ASSERT(offsetof(VxdInfo, name) == 16, "VxdInfo.name");
QEL_STATIC_ASSERT(offsetof(VxdInfo, hVxd) == 24, "VxdInfo.hVxd");
QEL_STATIC_ASSERT(sizeof(VxdInfo) == 32, "VxdInfo size");

/* Block of the version request (code 1). */
typedef struct VxdGetVerCtb {
  int32_t version; /* bits 8-15 major, bits 0-7 minor; written by the driver */
} VxdGetVerCtb;

QEL_STATIC_ASSERT(offsetof(VxdGetVerCtb, version) == 0, "VxdGetVerCtb.version");
QEL_STATIC_ASSERT(sizeof(VxdGetVerCtb) == 4, "VxdGetVerCtb size");

/* Parts of a version word. */
#define M_VXD_VERSION_MAJOR(v) ((((uint32_t)(v)) >> 8) & 0xFFu)
#define M_VXD_VERSION_MINOR(v) (((uint32_t)(v)) & 0xFFu)

/* Windows 95 control codes are the plain command index. */
#define M_VXD_CODE_GET_VERSION 1u

int mInitVxd(const char* vxdname, VxdInfo* vH);
int mEndVxd(VxdInfo* vH);
int mCreateVxd(const char* vxdname, VxdInfo** vH_);
int mDeleteVxd(VxdInfo* vH);
/* The driver's version word, unjudged. */
int mVxdGetVersion(VxdInfo* vH, int* ver_);

QEL_EXTERN_C_END

#endif
