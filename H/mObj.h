/** @file mObj.h
 * @brief The handle header every kit record begins with, the record marks, the version stamp,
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
/** Opens C linkage for the declarations of a header when compiled as C++. */
#define QEL_EXTERN_C_BEGIN
/** Closes what QEL_EXTERN_C_BEGIN opened. */
#define QEL_EXTERN_C_END
/** A compile-time check of a record layout, in C11 and in C++. */
#define QEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

QEL_EXTERN_C_BEGIN

/** Common header of every handle record. */
typedef struct mObjInfo {
  uint32_t mark; /**< record kind, M_MARK_... */
  int32_t ver;   /**< layout version, M_OBJ_VERSION */
  int32_t error; /**< last-error word, handed out by _mObjGetLastError */
} mObjInfo, *mObjHandle;
/** @typedef mObjHandle
 * Pointer to the common header of any handle record. */

QEL_STATIC_ASSERT(sizeof(mObjInfo) == 12, "mObjInfo is three 32-bit words");
QEL_STATIC_ASSERT(offsetof(mObjInfo, ver) == 4 && offsetof(mObjInfo, error) == 8,
                  "mObjInfo field offsets");

/** Version stamp written into every record; a check accepts low 16 bits 0x210..0x2FF. */
#define M_OBJ_VERSION 0x210

/** High byte every record mark shares (0xC7xx). */
#define M_MARK_GROUP 0xC700u
/** Mask that selects the group byte of a mark. */
#define M_MARK_GROUP_MASK 0xFF00u
/** Mark of EventInfo. */
#define M_MARK_EVENT 0xC721u
/** Mark of LibInfo (and DriverLibInfo through its embedded LibInfo). */
#define M_MARK_LIB 0xC723u
/** Mark of VxdInfo, the Windows 95 command channel. */
#define M_MARK_VXD 0xC724u
/** Mark of NtdInfo, the NT command channel. */
#define M_MARK_NTD 0xC725u
/** Mark of the card module's port-access record. */
#define M_MARK_PORT 0xC727u
/** Mark of the card module's resource-registration record. */
#define M_MARK_RESOURCE 0xC728u
/** Mark of TmrCntrInfo. */
#define M_MARK_TMRCNTR 0xC729u
/** Mark of ConsoleInfo. */
#define M_MARK_CONSOLE 0xC72Bu
/** Mark of UnitInfo and every unit kind built on it. */
#define M_MARK_UNIT 0xC73Cu
/** Mark of CardInfo. */
#define M_MARK_CARD 0xC73Du
/** Mark of DriverInfo. */
#define M_MARK_DRIVER 0xC73Eu

/** Unit type of the hardware interrupt unit (mUntHint.h). */
#define M_UNIT_HINT 0x0101u
/** Unit type of the sampling clock (mUntClk.h). */
#define M_UNIT_CLOCK 0x0403u
/** Unit type of an analog output (mUntAout.h). */
#define M_UNIT_AOUT 0x0601u
/** Unit type of the analog input (mUntAin.h). */
#define M_UNIT_AIN 0x0602u

/** @name Status codes, exchanged unchanged between programs and card modules
 * @{ */
/** 0: success. */
#define M_OK 0
/** -1: general failure: a platform call or kernel command failed, no unit table, a failed wait. */
#define M_ERR_FAIL (-1)
/** -2: the command driver or the card device reports a version the kit does not accept. */
#define M_ERR_KERNEL_VERSION (-2)
/** -3: an argument outside its range (index, channel, gain, card number, unit number, rate). */
#define M_ERR_RANGE (-3)
/** -4: a null handle. */
#define M_ERR_NULL_HANDLE (-4)
/** -6: the record carries another mark (another kind, or a record already ended). */
#define M_ERR_MARK (-6)
/** -7: a unit-kind call got a unit of another type. */
#define M_ERR_UNIT_TYPE (-7)
/** -8: the record's version (or the unit's unitVer) is not accepted. */
#define M_ERR_VERSION (-8)
/** -9: the card or unit is not open or not enabled as the call needs, or already open. */
#define M_ERR_STATE (-9)
/** -10: the record holds no resource for its end to release; an interrupt unit without a line. */
#define M_ERR_NO_RESOURCE (-10)
/** -12: the card does not offer this operation. */
#define M_ERR_NOT_SUPPORTED (-12)
/** -13: no module of that name is loaded in the process. */
#define M_ERR_MODULE_NOT_LOADED (-13)
/** -15: loading a module, or loading and binding the card module, failed. */
#define M_ERR_MODULE_LOAD (-15)
/** -16: mCloseDriver cannot find the loaded card module. */
#define M_ERR_MODULE_CLOSE (-16)
/** -17: a device, channel, event, kernel object or the driver did not open. */
#define M_ERR_OPEN (-17)
/** -18: closing a kernel timer or interrupt object failed. */
#define M_ERR_CLOSE (-18)
/** -19: the driver is already open. */
#define M_ERR_ALREADY_OPEN (-19)
/** -20: the driver is not open, or mCloseDriver's close failed. */
#define M_ERR_DRIVER_CLOSE (-20)
/** -21: a create call could not initialise its record. */
#define M_ERR_INIT (-21)
/** -22: a delete or end could not release its resource. */
#define M_ERR_END (-22)
/** -23: no driver of that card type and number is known in the process. */
#define M_ERR_LOCATE (-23)
/** -24: a create call could not allocate its record. */
#define M_ERR_NO_MEMORY (-24)
/** -25: a count of 4,000,000 or more given to mTmrCntrCountToUSec. */
#define M_ERR_OVERFLOW (-25)
/** -26: a wait ended by its time-out. */
#define M_ERR_TIMEOUT (-26)
/** -31: a request to the card's own kernel device failed (for example, the kernel host died). */
#define M_ERR_DEVICE_IO (-31)
/** @} */

/** @name Handle check
 * Null -4, mark (all 32 bits) -6, ver outside 0x210..0x2FF (low 16 bits) -8.
 * @{ */
/** The handle check against a record kind's mark: 0, or -4, -6, -8 for the first test that
 * fails. */
int _mObjCheck(const void* h, uint32_t mark);
/** Unit-kind check: _mObjCheck with M_MARK_UNIT, then type -7, then unitVer -8. */
int _mObjCheckUnit(const void* uH, uint32_t unitType);
/** The version rule alone: 1 when the low 16 bits of ver lie in 0x0210..0x02FF. */
int _mObjVersionOk(int32_t ver);
/** @} */

QEL_EXTERN_C_END

#endif
