/** @file dev_names.h
 * @brief The names under which the kernel-side devices are opened as `\\.\NAME`. */
#ifndef QEL_DEV_NAMES_H
#define QEL_DEV_NAMES_H

/** The command driver of the NT family, speaking the NT command set (dev_ntd_commands.h). */
#define M_NTD_COMD_DEVICE "PXNDRV"
/** The command driver of the Windows 95 family, speaking the Windows 95 command set
 * (dev_vxd_commands.h). */
#define M_VXD_COMD_DEVICE "PXVDRV.VXD"
/** The card's own device: the card's interrupt and its converted samples
 * (dev_card_requests.h). */
#define M_CARD_DEV_DEVICE "KQ7420"

#endif
