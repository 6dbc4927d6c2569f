/* dev_names.h - the names under which the kernel-side devices are opened ("\\.\NAME"). */
#ifndef QEL_DEV_NAMES_H
#define QEL_DEV_NAMES_H

#define M_NTD_COMD_DEVICE "PXNDRV"     /* command driver, NT command set */
#define M_VXD_COMD_DEVICE "PXVDRV.VXD" /* command driver, Windows 95 command set */
#define M_CARD_DEV_DEVICE "KQ7420"     /* the card's own device */

#endif
