/* mNtd.h */
#ifndef QEL_MNTD_H
#define QEL_MNTD_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
