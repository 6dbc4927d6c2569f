/** @file sWin32.h
 * @brief Platform probe (NT or Windows 95 family) and scheduling priority helpers. */
#ifndef QEL_SWIN32_H
#define QEL_SWIN32_H

#include "mObj.h"
#include "qelw32.h"

QEL_EXTERN_C_BEGIN

/** @name Answers of sWin32IsNT
 * @{ */
/** sWin32IsNT: the Windows 95 family. */
#define S_WIN32_FAMILY_95 0
/** sWin32IsNT: the NT family. */
#define S_WIN32_FAMILY_NT 1
/** sWin32IsNT: the family cannot be told. */
#define S_WIN32_FAMILY_UNKNOWN (-1)
/** @} */

/** @name Results of the priority helpers
 * @{ */
/** A priority helper succeeded. */
#define S_WIN32_OK 0
/** A priority helper failed. */
#define S_WIN32_FAIL (-1)
/** @} */

/** The platform's version record: five 32-bit words and a 128-character service-pack text. */
#define S_WIN32_OSVERSIONINFO_SIZE 148
QEL_STATIC_ASSERT(sizeof(OSVERSIONINFOA) == S_WIN32_OSVERSIONINFO_SIZE, "OSVERSIONINFOA size");

/** @name Device paths are "\\.\" followed by the device name
 * Device paths are "\\.\" followed by the device name, built in a buffer of this size.
 * @{ */
/** Prefix of a device path. */
#define S_WIN32_DEVICE_PREFIX "\\\\.\\"
/** Size of the buffer a device path is built in. */
#define S_WIN32_DEVICE_PATH_SIZE 40
/** @} */

/** 1 on the NT family, 0 on the Windows 95 family, -1 when undeterminable; asked afresh. */
int sWin32IsNT(void);
/** Real-time priority class for the process and time-critical priority for the thread:
 * S_WIN32_OK or S_WIN32_FAIL. */
int sWin32GoRealTimePriority(void);
/** High priority class and highest thread priority: S_WIN32_OK or S_WIN32_FAIL. */
int sWin32GoHighPriority(void);
/** Normal priority class and thread priority: S_WIN32_OK or S_WIN32_FAIL. */
int sWin32GoNormalPriority(void);

/** Builds "\\.\name" into path (S_WIN32_DEVICE_PATH_SIZE bytes); 0 when name is null or longer
 * than 35 characters. */
int _sWin32DevicePath(const char* name, char path[S_WIN32_DEVICE_PATH_SIZE]);

QEL_EXTERN_C_END

#endif
