/* mLib.h */
#ifndef QEL_MLIB_H
#define QEL_MLIB_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
