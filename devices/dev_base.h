/** @file dev_base.h
 * @brief What every header of the device contract shares: the layout check and the parts of a
 * device version word.
 *
 * The device contract is the one declaration of what crosses between the kit (client library
 * and card module) and the kernel-side devices that serve it: the command drivers "PXNDRV" and
 * "PXVDRV.VXD", the card device "KQ7420" and the card behind it.  Kit, card module and kernel
 * host all include these headers and nothing else of each other, so a field or a bit changed
 * here changes both ends at once, and a block whose layout drifts fails the build.
 *
 * Header-only and plain C11 (also valid C++): macros for codes and values, typedef'd structs
 * for blocks.  Every block field is a 32-bit little-endian word unless stated otherwise;
 * handles travel as their 32-bit values. */
#ifndef QEL_DEV_BASE_H
#define QEL_DEV_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QEL_DEV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
/** Compile-time check of a block's layout, in C11 and in C++: a field moved or resized fails
 * the build of every side that includes the contract. */
#define QEL_DEV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/** @name Parts of a device version word
 * The version request of every device answers bits 8-15 major, bits 0-7 minor; bits 16-31
 * are unused and ignored.
 * @{ */
/** Major version of version word v (bits 8-15). */
#define M_DEV_VERSION_MAJOR(v) ((((uint32_t)(v)) >> 8) & 0xFFu)
/** Minor version of version word v (bits 0-7). */
#define M_DEV_VERSION_MINOR(v) (((uint32_t)(v)) & 0xFFu)
/** @} */

#endif
