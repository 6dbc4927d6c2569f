/** @file qelcom.h
 * @brief Driver location per platform family, and the listing of the drivers that card
 * modules have registered with the kernel command driver (in any process). */
#ifndef QEL_QELCOM_H
#define QEL_QELCOM_H

#include "dev_resources.h"
#include "mObj.h"
#include "mNtd.h"
#include "mVxd.h"

QEL_EXTERN_C_BEGIN

/* The registry type M_RES_CARD_TYPE, whose entries carry the card types present (each card
 * type's own entries carry its card numbers), is the device contract's (dev_resources.h). */

/** @name Location name of a card module
 * "KQ", the low 16 bits of the card type in lowercase hex without leading zeros, ".DLL"; and the
 * buffer it is built in.
 * @{ */
/** Location name of a card module: "KQ%x.DLL". */
#define M_DRIVER_LOCATE_NAME_FORMAT "KQ%x.DLL"
/** Size of the buffer _mFormDriverLocateName fills. */
#define M_DRIVER_LOCATE_NAME_SIZE 12
/** @} */

/** Builds the location name of a card type into name_ (always NUL-terminated). */
void _mFormDriverLocateName(unsigned cardType, char name_[M_DRIVER_LOCATE_NAME_SIZE]);

/** Asks the already loaded module of the type (never loading it) for the driver of card `no`:
 * *ret_ receives 0 and *dHandle_ the driver, or a negative value (-1: module not loaded). */
void _mLocateDriver95(unsigned type, int no, void** dHandle_, int* ret_);
/** _mLocateDriver95 for the NT family. */
void _mLocateDriverNT(unsigned type, int no, void** dHandle_, int* ret_);

/** The index-th registered driver, numbered consecutively over the card types in list order:
 * *ret_ receives 0 with its type in *type_ and card number in *no_, or -1 when there is none. */
void _mGetDriverList95(VxdInfo* hVxd, int index, unsigned* type_, int* no_, int* ret_);
/** _mGetDriverList95 over the NT command channel. */
void _mGetDriverListNT(NtdInfo* hNtd, int index, unsigned* type_, int* no_, int* ret_);

QEL_EXTERN_C_END

#endif
