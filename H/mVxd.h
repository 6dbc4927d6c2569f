/* mVxd.h */
#ifndef QEL_MVXD_H
#define QEL_MVXD_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
