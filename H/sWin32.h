/* sWin32.h */
#ifndef QEL_SWIN32_H
#define QEL_SWIN32_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
