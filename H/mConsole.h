/* mConsole.h */
#ifndef QEL_MCONSOLE_H
#define QEL_MCONSOLE_H

#include "mObj.h"

QEL_EXTERN_C_BEGIN

QEL_EXTERN_C_END

#endif
