/* mLibDrvr.h */
#ifndef QEL_MLIBDRVR_H
#define QEL_MLIBDRVR_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
