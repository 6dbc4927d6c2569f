/* mObj.h - the handle header every kit record begins with, the record marks, the version stamp,
 * the unit types and the status codes of the whole kit, and the handle check. */
#ifndef QEL_MOBJ_H
#define QEL_MOBJ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QEL_EXTERN_C_BEGIN extern "C" {
#define QEL_EXTERN_C_END }
#define QEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QEL_EXTERN_C_BEGIN
#define QEL_EXTERN_C_END
#define QEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

QEL_EXTERN_C_BEGIN

/* Common header of every handle record. */
typedef struct mObjInfo {
  uint32_t mark; /* record kind, M_MARK_... */
  int32_t ver;   /* layout version, M_OBJ_VERSION */
  int32_t error; /* last-error word, handed out by _mObjGetLastError */
} mObjInfo, *mObjHandle;

QEL_STATIC_ASSERT(sizeof(mObjInfo) == 12, "mObjInfo is three 32-bit words");
QEL_STATIC_ASSERT(offsetof(mObjInfo, ver) == 4 && offsetof(mObjInfo, error) == 8,
                  "mObjInfo field offsets");

#define M_OBJ_VERSION 0x210

#define M_MARK_GROUP 0xC700u
#define M_MARK_GROUP_MASK 0xFF00u
#define M_MARK_EVENT 0xC721u
#define M_MARK_LIB 0xC723u
#define M_MARK_VXD 0xC724u
#define M_MARK_NTD 0xC725u
#define M_MARK_PORT 0xC727u
#define M_MARK_RESOURCE 0xC728u
#define M_MARK_TMRCNTR 0xC729u
#define M_MARK_CONSOLE 0xC72Bu
#define M_MARK_UNIT 0xC73Cu
#define M_MARK_CARD 0xC73Du
#define M_MARK_DRIVER 0xC73Eu

#define M_UNIT_HINT 0x0101u
#define M_UNIT_CLOCK 0x0403u
#define M_UNIT_AOUT 0x0601u
#define M_UNIT_AIN 0x0602u

/* Status codes, exchanged unchanged between programs and card modules. */
#define M_OK 0
#define M_ERR_FAIL (-1)
#define M_ERR_KERNEL_VERSION (-2)
#define M_ERR_RANGE (-3)
#define M_ERR_NULL_HANDLE (-4)
#define M_ERR_MARK (-6)
#define M_ERR_UNIT_TYPE (-7)
#define M_ERR_VERSION (-8)
#define M_ERR_STATE (-9)
#define M_ERR_NO_RESOURCE (-10)
#define M_ERR_NOT_SUPPORTED (-12)
#define M_ERR_MODULE_NOT_LOADED (-13)
#define M_ERR_MODULE_LOAD (-15)
#define M_ERR_MODULE_CLOSE (-16)
#define M_ERR_OPEN (-17)
#define M_ERR_CLOSE (-18)
#define M_ERR_ALREADY_OPEN (-19)
#define M_ERR_DRIVER_CLOSE (-20)
#define M_ERR_INIT (-21)
#define M_ERR_END (-22)
#define M_ERR_LOCATE (-23)
#define M_ERR_NO_MEMORY (-24)
#define M_ERR_OVERFLOW (-25)
#define M_ERR_TIMEOUT (-26)
#define M_ERR_DEVICE_IO (-31)

/* Handle check: null -4, mark (all 32 bits) -6, ver outside 0x210..0x2FF (low 16 bits) -8. */
int _mObjCheck(const void* h, uint32_t mark);
/* Unit-kind check: _mObjCheck with M_MARK_UNIT, then type -7, then unitVer -8. */
int _mObjCheckUnit(const void* uH, uint32_t unitType);
/* The version rule alone: 1 when the low 16 bits of ver lie in 0x0210..0x02FF. */
int _mObjVersionOk(int32_t ver);

QEL_EXTERN_C_END

#endif
