/* mVxdComd.h */
#ifndef QEL_MVXDCOMD_H
#define QEL_MVXDCOMD_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
