/* mTmrCntr.h */
#ifndef QEL_MTMRCNTR_H
#define QEL_MTMRCNTR_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
