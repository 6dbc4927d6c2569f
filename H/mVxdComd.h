/* mVxdComd.h - the Windows 95 command set of the command driver "PXVDRV.VXD": control codes,
 * control blocks and one function per command. */
#ifndef QEL_MVXDCOMD_H
#define QEL_MVXDCOMD_H

#include "dev_names.h"
#include "dev_vxd_commands.h"
#include "mEvent.h"
#include "mObj.h"
#include "mVxd.h"

QEL_EXTERN_C_BEGIN

/* Accepted command driver versions: low 16 bits in 0x0201..0x02FF. */
#define M_VXD_COMD_VERSION_MAJOR 0x02u
#define M_VXD_COMD_VERSION_MINOR_MIN 0x01u

/* The control codes M_VXD_CODE_... and the control blocks ComdVxd...Ctb are the device
 * contract's (dev_vxd_commands.h). */

/* Opening a command channel to "PXVDRV.VXD": 0, -1 or -2; close with mEndVxd / mDeleteVxd. */
int mInitVxdComd(VxdInfo* hVxd);
int mCreateVxdComd(VxdInfo** hVxd_);

/* Timers. */
int mVxdComdCreateTimer(VxdInfo* vH, int mode, int time, EventInfo* hEvent, int* id_);
int mVxdComdCloseTimer(VxdInfo* vH, int id);
int mVxdComdStartTimer(VxdInfo* vH, int id);
int mVxdComdStopTimer(VxdInfo* vH, int id);
int mVxdComdSetTimer(VxdInfo* vH, int id, int time);
int mVxdComdGetStatusTimer(VxdInfo* vH, int id, int* status_, unsigned* count_);
int mVxdComdResetStatusTimer(VxdInfo* vH, int id);

/* Interrupt objects. */
int mVxdComdCreateIntrpt(VxdInfo* vH, int irqNo, EventInfo* hEvent, int* id_);
int mVxdComdCloseIntrpt(VxdInfo* vH, int id);
int mVxdComdEnableIntrpt(VxdInfo* vH, int id);
int mVxdComdDisableIntrpt(VxdInfo* vH, int id);
int mVxdComdGetStatusIntrpt(VxdInfo* vH, int id, int* status_, unsigned* count_);
int mVxdComdResetStatusIntrpt(VxdInfo* vH, int id);
int mVxdComdSetPortMaskIntrpt(VxdInfo* vH, int id, unsigned port, unsigned xorVal,
                              unsigned andVal, unsigned chkVal);
int mVxdComdSetPortClearIntrpt(VxdInfo* vH, int id, unsigned inPort, unsigned xorVal,
                               unsigned andVal, unsigned orVal, unsigned outPort);
int mVxdComdSetCountMaskIntrpt(VxdInfo* vH, int id, unsigned cnt);

/* Resource registry; each returns the driver's cnt on success. */
int mVxdComdRegisterResource(VxdInfo* hVxd, int type, int data, int size, int share, int* id_);
int mVxdComdDeleteResource(VxdInfo* hVxd, int id);
int mVxdComdCheckResource(VxdInfo* hVxd, int type, int data, int size, int* id_);
int mVxdComdGetListResource(VxdInfo* hVxd, int type, int index, int* id_, int* data_,
                            int* size_);

/* Ports. */
int mVxdComdPortIn(VxdInfo* hVxd, unsigned port, int size, unsigned* data_);
int mVxdComdPortOut(VxdInfo* hVxd, unsigned port, int size, unsigned data);

/* Physical memory mapping. */
int mVxdComdMapMemory(VxdInfo* hVxd, unsigned phsAddr, int phsSize, void** mapped_, int* id_);
int mVxdComdUnmapMemory(VxdInfo* hVxd, int id);

/* Intervals, time slice and time count. */
int mVxdComdBeginInterval(VxdInfo* hVxd, int time, int* id_);
int mVxdComdEndInterval(VxdInfo* hVxd, int id);
int mVxdComdGetInterval(VxdInfo* hVxd, int* time_);
int mVxdComdGetTimeSlice(VxdInfo* hVxd, int* time_);
int mVxdComdSetTimeSlice(VxdInfo* hVxd, int time);
int mVxdComdGetTimeCount(VxdInfo* hVxd, unsigned* count_, unsigned* freq_);

QEL_EXTERN_C_END

#endif
