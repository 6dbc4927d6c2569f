/* mNtdComd.h */
#ifndef QEL_MNTDCOMD_H
#define QEL_MNTDCOMD_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
