/** @file mLib.h
 * @brief A loaded or located card module and its version entry point. */
#ifndef QEL_MLIB_H
#define QEL_MLIB_H

#include "mObj.h"
#include "qelw32.h"

QEL_EXTERN_C_BEGIN

/** @name Entry-point ordinals of a card module
 * @{ */
/** Ordinal of a card module's mGetVersion entry point. */
#define M_LIB_ORDINAL_GET_VERSION 1
/** Ordinal of a card module's mCreateDriver entry point. */
#define M_LIB_ORDINAL_CREATE_DRIVER 2
/** Ordinal of a card module's mCloseDriver entry point. */
#define M_LIB_ORDINAL_CLOSE_DRIVER 3
/** Ordinal of a card module's mLocateDriver entry point. */
#define M_LIB_ORDINAL_LOCATE_DRIVER 4
/** @} */

/** Entry point 1: the module's version (M_OBJ_VERSION). */
typedef int (*mGetVersionProc)(int* ver_);

/** A loaded or located module and its version entry point. Init/end or create/delete it. */
typedef struct LibInfo {
  uint32_t mark;              /**< M_MARK_LIB */
  int32_t ver;                /**< M_OBJ_VERSION */
  int32_t error;              /**< last-error word */
  signed char* name;          /**< module name given to init or locate; not copied */
  HMODULE hDll;               /**< load reference; null for a record made by location */
  HMODULE hMod;               /**< the module found by name */
  mGetVersionProc GetVersion; /**< entry point 1 */
} LibInfo;

QEL_STATIC_ASSERT(offsetof(LibInfo, mark) == 0, "LibInfo.mark");
QEL_STATIC_ASSERT(offsetof(LibInfo, ver) == 4, "LibInfo.ver");
QEL_STATIC_ASSERT(offsetof(LibInfo, error) == 8, "LibInfo.error");
QEL_STATIC_ASSERT(offsetof(LibInfo, name) == 16, "LibInfo.name");
QEL_STATIC_ASSERT(offsetof(LibInfo, hDll) == 24, "LibInfo.hDll");
QEL_STATIC_ASSERT(offsetof(LibInfo, hMod) == 32, "LibInfo.hMod");
QEL_STATIC_ASSERT(offsetof(LibInfo, GetVersion) == 40, "LibInfo.GetVersion");
QEL_STATIC_ASSERT(sizeof(LibInfo) == 48, "LibInfo size");

/** Binds to an already loaded module without loading it: 0, or -13. */
int _mLocateLib(signed char* name, LibInfo* hLib);
/** Loads the module and binds it: 0, -15 (load failed) or -13 (not found by name). */
int mInitLib(signed char* name, LibInfo* hLib);
/** Releases the load reference: 0, -4/-6/-8, or -10 for a located record. */
int mEndLib(LibInfo* hLib);
/** mInitLib on a record from the heap: 0, -24 (no memory) or -21 (init failed). */
int mCreateLib(signed char* name, LibInfo** hLib_);
/** Handle check, mEndLib (-22 when it fails, nothing freed), then frees the record. */
int mDeleteLib(LibInfo* hLib);
/** Entry point 1 through the record; -12 when the module lacks it. */
int mLibGetVersion(LibInfo* hLib, int* ver_);

QEL_EXTERN_C_END

#endif
