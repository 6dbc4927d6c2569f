/* qelcom.h */
#ifndef QEL_QELCOM_H
#define QEL_QELCOM_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
