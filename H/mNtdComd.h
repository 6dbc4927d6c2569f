/* mNtdComd.h - the NT command set of the command driver "PXNDRV": control codes, control blocks
 * and one function per command. */
#ifndef QEL_MNTDCOMD_H
#define QEL_MNTDCOMD_H

#include "dev_names.h"
#include "dev_ntd_commands.h"
#include "mEvent.h"
#include "mNtd.h"
#include "mObj.h"

QEL_EXTERN_C_BEGIN

/* Accepted command driver versions: low 16 bits in 0x0202..0x02FF. */
#define M_NTD_COMD_VERSION_MAJOR 0x02u
#define M_NTD_COMD_VERSION_MINOR_MIN 0x02u

/* The control codes M_NTD_CODE_... and the control blocks ComdNtd...Ctb are the device
 * contract's (dev_ntd_commands.h). */

/* Opening a command channel to "PXNDRV": 0, -1 (open or version query failed) or -2 (version
 * refused); close it with mEndNtd / mDeleteNtd. */
int mInitNtdComd(NtdInfo* hNtd);
int mCreateNtdComd(NtdInfo** hNtd_);

/* Timers. */
int mNtdComdCreateTimer(NtdInfo* vH, int mode, int time, EventInfo* hEvent, int* id_);
int mNtdComdCloseTimer(NtdInfo* vH, int id);
int mNtdComdStartTimer(NtdInfo* vH, int id);
int mNtdComdStopTimer(NtdInfo* vH, int id);
int mNtdComdSetTimer(NtdInfo* vH, int id, int time);
int mNtdComdGetStatusTimer(NtdInfo* vH, int id, int* status_, unsigned int* count_);
int mNtdComdResetStatusTimer(NtdInfo* vH, int id);

/* Interrupt objects. */
int mNtdComdCreateIntrpt(NtdInfo* vH, int busType, int busNo, int irqNo, EventInfo* hEvent,
                         int* id_);
int mNtdComdCloseIntrpt(NtdInfo* vH, int id);
int mNtdComdEnableIntrpt(NtdInfo* vH, int id);
int mNtdComdDisableIntrpt(NtdInfo* vH, int id);
int mNtdComdGetStatusIntrpt(NtdInfo* vH, int id, int* status_, unsigned int* count_);
int mNtdComdResetStatusIntrpt(NtdInfo* vH, int id);
int mNtdComdSetPortMaskIntrpt(NtdInfo* vH, int id, unsigned port, unsigned xorVal,
                              unsigned andVal, unsigned chkVal);
int mNtdComdSetCountMaskIntrpt(NtdInfo* vH, int id, unsigned cnt);
int mNtdComdSetPortClearIntrpt(NtdInfo* vH, int id, unsigned inPort, unsigned xorVal,
                               unsigned andVal, unsigned orVal, unsigned outPort);

/* Ports. */
int mNtdComdPortIn(NtdInfo* hNtd, unsigned port, int size, unsigned* data_);
int mNtdComdPortOut(NtdInfo* hNtd, unsigned port, int size, unsigned data);
int mNtdComdPortOutIn(NtdInfo* hNtd, unsigned port, int size, unsigned outdat, unsigned* indat_);
int mNtdComdPortMask(NtdInfo* hNtd, unsigned port, int size, unsigned xorval, unsigned andval,
                     unsigned orval);
int mNtdComdPortInWord(NtdInfo* hNtd, unsigned port, int size, unsigned* data_);
int mNtdComdPortOutWord(NtdInfo* hNtd, unsigned port, int size, unsigned data);

/* Resource registry; each returns the driver's cnt on success. */
int mNtdComdRegisterResource(NtdInfo* hNtd, int type, int data, int size, int share, int* id_);
int mNtdComdDeleteResource(NtdInfo* hNtd, int id);
int mNtdComdCheckResource(NtdInfo* hNtd, int type, int data, int size, int* id_);
int mNtdComdGetListResource(NtdInfo* hNtd, int type, int index, int* id_, int* data_,
                            int* size_);

/* PCI configuration space. */
int mNtdComdReadPciConfigByte(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned* data_);
int mNtdComdReadPciConfigWord(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned* data_);
int mNtdComdReadPciConfigLong(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned* data_);
int mNtdComdWritePciConfigByte(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned data);
int mNtdComdWritePciConfigWord(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned data);
int mNtdComdWritePciConfigLong(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned data);

/* Mapping of I/O and memory ranges. */
int mNtdComdMapIoAddr(NtdInfo* hNtd, int busType, int busNo, unsigned addr, int size,
                      unsigned* mappedAddr_);
int mNtdComdUnmapIoAddr(NtdInfo* hNtd, unsigned mappedAddr);
int mNtdComdMapMemAddr(NtdInfo* hNtd, int busType, int busNo, unsigned addr, int size,
                       unsigned* mappedAddr_);
int mNtdComdUnmapMemAddr(NtdInfo* hNtd, unsigned mappedAddr);

/* Time. */
int mNtdComdGetInterval(NtdInfo* hNtd, int* time_);
int mNtdComdGetTimeCount(NtdInfo* hNtd, unsigned* count_, unsigned* freq_);
int mNtdComdDelayUSec(NtdInfo* hNtd, unsigned uSec);

QEL_EXTERN_C_END

#endif
