/* sVxd.h */
#ifndef QEL_SVXD_H
#define QEL_SVXD_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
