/** @file qel.h
 * @brief Master header of the KQ-7420 kit's client library: includes every client header. */
#ifndef QEL_QEL_H
#define QEL_QEL_H

#include "mObj.h"
#include "mUnit.h"
#include "mLib.h"
#include "mLibDrvr.h"
#include "qelcom.h"
#include "mCard.h"
#include "mDriver.h"
#include "mUntAin.h"
#include "mUntAout.h"
#include "mUntClk.h"
#include "mUntHint.h"
#include "mTmrCntr.h"
#include "sWin32.h"
#include "sNtd.h"
#include "mNtd.h"
#include "mNtdComd.h"
#include "sVxd.h"
#include "mVxd.h"
#include "mVxdComd.h"
#include "mEvent.h"
#include "mConsole.h"
#include "kq7420.h"

QEL_EXTERN_C_BEGIN

/** Hands out the record's last-error word and resets it: -4 null, -6 mark outside 0xC7xx. */
int _mObjGetLastError(mObjInfo* hObj, int* err_);

QEL_EXTERN_C_END

#endif
