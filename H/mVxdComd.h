/** @file mVxdComd.h
 * @brief The Windows 95 command set of the command driver "PXVDRV.VXD": control codes,
 * control blocks and one function per command. */
#ifndef QEL_MVXDCOMD_H
#define QEL_MVXDCOMD_H

#include "dev_names.h"
#include "dev_vxd_commands.h"
#include "mEvent.h"
#include "mObj.h"
#include "mVxd.h"

QEL_EXTERN_C_BEGIN

/** @name Accepted command driver versions
 * Low 16 bits in 0x0201..0x02FF.
 * @{ */
/** Major version of "PXVDRV.VXD" the kit accepts. */
#define M_VXD_COMD_VERSION_MAJOR 0x02u
/** Lowest minor version of "PXVDRV.VXD" the kit accepts. */
#define M_VXD_COMD_VERSION_MINOR_MIN 0x01u
/** @} */

/* The control codes M_VXD_CODE_... and the control blocks ComdVxd...Ctb are the device
 * contract's (dev_vxd_commands.h). */

/** Opening a command channel to "PXVDRV.VXD": 0, -1 or -2; close with mEndVxd / mDeleteVxd. */
int mInitVxdComd(VxdInfo* hVxd);
/** mInitVxdComd on a record from the heap: 0, -24 or -21. */
int mCreateVxdComd(VxdInfo** hVxd_);

/** @name Timers
 * @{ */
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): creates a
 * kernel timer of mode and period time (ms) that signals hEvent; its id into *id_: 0 or -17. */
int mVxdComdCreateTimer(VxdInfo* vH, int mode, int time, EventInfo* hEvent, int* id_);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): closes kernel
 * timer id: 0 or -18. */
int mVxdComdCloseTimer(VxdInfo* vH, int id);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): starts timer
 * id: 0 or -1. */
int mVxdComdStartTimer(VxdInfo* vH, int id);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): stops timer
 * id: 0 or -1. */
int mVxdComdStopTimer(VxdInfo* vH, int id);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): sets timer
 * id's period in milliseconds: 0 or -1. */
int mVxdComdSetTimer(VxdInfo* vH, int id, int time);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): timer id's
 * status and expiry count: 0 or -1. */
int mVxdComdGetStatusTimer(VxdInfo* vH, int id, int* status_, unsigned* count_);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): clears timer
 * id's status and count: 0 or -1. */
int mVxdComdResetStatusTimer(VxdInfo* vH, int id);
/** @} */

/** @name Interrupt objects
 * @{ */
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): creates an
 * interrupt object on irqNo that signals hEvent; its id into *id_: 0 or -17. */
int mVxdComdCreateIntrpt(VxdInfo* vH, int irqNo, EventInfo* hEvent, int* id_);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): closes
 * interrupt object id: 0 or -18. */
int mVxdComdCloseIntrpt(VxdInfo* vH, int id);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): enables
 * interrupt object id: 0 or -1. */
int mVxdComdEnableIntrpt(VxdInfo* vH, int id);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): disables
 * interrupt object id: 0 or -1. */
int mVxdComdDisableIntrpt(VxdInfo* vH, int id);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): interrupt
 * object id's status and count: 0 or -1. */
int mVxdComdGetStatusIntrpt(VxdInfo* vH, int id, int* status_, unsigned* count_);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): clears
 * interrupt object id's status and count: 0 or -1. */
int mVxdComdResetStatusIntrpt(VxdInfo* vH, int id);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): sets the port
 * mask that tells whether an interrupt is the object's: 0 or -1. */
int mVxdComdSetPortMaskIntrpt(VxdInfo* vH, int id, unsigned port, unsigned xorVal,
                              unsigned andVal, unsigned chkVal);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): sets the port
 * clear action run on each interrupt: 0 or -1. */
int mVxdComdSetPortClearIntrpt(VxdInfo* vH, int id, unsigned inPort, unsigned xorVal,
                               unsigned andVal, unsigned orVal, unsigned outPort);
/** Windows 95 command (handle check -4, -6 for a mark other than M_MARK_VXD, -8): sets the count
 * mask of interrupt object id: 0 or -1. */
int mVxdComdSetCountMaskIntrpt(VxdInfo* vH, int id, unsigned cnt);
/** @} */

/** @name Resource registry
 * Each returns the driver's cnt on success.
 * @{ */
/** Windows 95 command on an open channel (no handle check): registers a resource of type, data
 * and size, shared or exclusive; its id into *id_; the driver's cnt word (negative: refused). */
int mVxdComdRegisterResource(VxdInfo* hVxd, int type, int data, int size, int share, int* id_);
/** Windows 95 command on an open channel (no handle check): deletes registry entry id; the
 * driver's cnt word (negative: refused). */
int mVxdComdDeleteResource(VxdInfo* hVxd, int id);
/** Windows 95 command on an open channel (no handle check): looks for an entry overlapping type,
 * data and size; the driver's cnt word. */
int mVxdComdCheckResource(VxdInfo* hVxd, int type, int data, int size, int* id_);
/** Windows 95 command on an open channel (no handle check): the index-th entry of a type; the
 * driver's cnt word (negative: none). */
int mVxdComdGetListResource(VxdInfo* hVxd, int type, int index, int* id_, int* data_,
                            int* size_);
/** @} */

/** @name Ports
 * @{ */
/** Windows 95 command on an open channel (no handle check): reads size bytes from port: 0 or -1. */
int mVxdComdPortIn(VxdInfo* hVxd, unsigned port, int size, unsigned* data_);
/** Windows 95 command on an open channel (no handle check): writes size bytes of data to port: 0
 * or -1. */
int mVxdComdPortOut(VxdInfo* hVxd, unsigned port, int size, unsigned data);
/** @} */

/** @name Physical memory mapping
 * @{ */
/** Windows 95 command on an open channel (no handle check): maps a physical memory range;
 * address and id back: 0 or -1. */
int mVxdComdMapMemory(VxdInfo* hVxd, unsigned phsAddr, int phsSize, void** mapped_, int* id_);
/** Windows 95 command on an open channel (no handle check): releases mapping id: 0 or -1. */
int mVxdComdUnmapMemory(VxdInfo* hVxd, int id);
/** @} */

/** @name Intervals, time slice and time count
 * @{ */
/** Windows 95 command on an open channel (no handle check): begins a system timer interval of
 * time ms; its id into *id_: 0 or -1. */
int mVxdComdBeginInterval(VxdInfo* hVxd, int time, int* id_);
/** Windows 95 command on an open channel (no handle check): ends interval id: 0 or -1. */
int mVxdComdEndInterval(VxdInfo* hVxd, int id);
/** Windows 95 command on an open channel (no handle check): the system timer interval in
 * milliseconds: 0 or -1. */
int mVxdComdGetInterval(VxdInfo* hVxd, int* time_);
/** Windows 95 command on an open channel (no handle check): the scheduler's time slice in
 * milliseconds: 0 or -1. */
int mVxdComdGetTimeSlice(VxdInfo* hVxd, int* time_);
/** Windows 95 command on an open channel (no handle check): sets the scheduler's time slice: 0
 * or -1. */
int mVxdComdSetTimeSlice(VxdInfo* hVxd, int time);
/** Windows 95 command on an open channel (no handle check): the free-running time count and its
 * frequency in hertz: 0 or -1. */
int mVxdComdGetTimeCount(VxdInfo* hVxd, unsigned* count_, unsigned* freq_);
/** @} */

QEL_EXTERN_C_END

#endif
