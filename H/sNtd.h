/* sNtd.h */
#ifndef QEL_SNTD_H
#define QEL_SNTD_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
