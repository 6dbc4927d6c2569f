/** @file mNtdComd.h
 * @brief The NT command set of the command driver "PXNDRV": control codes, control blocks
 * and one function per command. */
#ifndef QEL_MNTDCOMD_H
#define QEL_MNTDCOMD_H

#include "dev_names.h"
#include "dev_ntd_commands.h"
#include "mEvent.h"
#include "mNtd.h"
#include "mObj.h"

QEL_EXTERN_C_BEGIN

/** @name Accepted command driver versions
 * Low 16 bits in 0x0202..0x02FF.
 * @{ */
/** Major version of "PXNDRV" the kit accepts. */
#define M_NTD_COMD_VERSION_MAJOR 0x02u
/** Lowest minor version of "PXNDRV" the kit accepts. */
#define M_NTD_COMD_VERSION_MINOR_MIN 0x02u
/** @} */

/* The control codes M_NTD_CODE_... and the control blocks ComdNtd...Ctb are the device
 * contract's (dev_ntd_commands.h). */

/** Opening a command channel to "PXNDRV": 0, -1 (open or version query failed) or -2 (version
 * refused); close it with mEndNtd / mDeleteNtd. */
int mInitNtdComd(NtdInfo* hNtd);
/** mInitNtdComd on a record from the heap: 0, -24 or -21. */
int mCreateNtdComd(NtdInfo** hNtd_);

/** @name Timers
 * @{ */
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): creates a kernel timer
 * of mode and period time (ms) that signals hEvent; its id into *id_: 0 or -17. */
int mNtdComdCreateTimer(NtdInfo* vH, int mode, int time, EventInfo* hEvent, int* id_);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): closes kernel timer
 * id: 0 or -18. */
int mNtdComdCloseTimer(NtdInfo* vH, int id);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): starts timer id: 0 or
 * -1. */
int mNtdComdStartTimer(NtdInfo* vH, int id);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): stops timer id: 0 or
 * -1. */
int mNtdComdStopTimer(NtdInfo* vH, int id);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): sets timer id's period
 * in milliseconds: 0 or -1. */
int mNtdComdSetTimer(NtdInfo* vH, int id, int time);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): timer id's status and
 * expiry count: 0 or -1. */
int mNtdComdGetStatusTimer(NtdInfo* vH, int id, int* status_, unsigned int* count_);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): clears timer id's
 * status and count: 0 or -1. */
int mNtdComdResetStatusTimer(NtdInfo* vH, int id);
/** @} */

/** @name Interrupt objects
 * @{ */
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): creates an interrupt
 * object on irqNo of the bus that signals hEvent; its id into *id_: 0 or -17. */
int mNtdComdCreateIntrpt(NtdInfo* vH, int busType, int busNo, int irqNo, EventInfo* hEvent,
                         int* id_);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): closes interrupt
 * object id: 0 or -18. */
int mNtdComdCloseIntrpt(NtdInfo* vH, int id);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): enables interrupt
 * object id: 0 or -1. */
int mNtdComdEnableIntrpt(NtdInfo* vH, int id);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): disables interrupt
 * object id: 0 or -1. */
int mNtdComdDisableIntrpt(NtdInfo* vH, int id);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): interrupt object id's
 * status and count: 0 or -1. */
int mNtdComdGetStatusIntrpt(NtdInfo* vH, int id, int* status_, unsigned int* count_);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): clears interrupt
 * object id's status and count: 0 or -1. */
int mNtdComdResetStatusIntrpt(NtdInfo* vH, int id);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): sets the port mask
 * that tells whether an interrupt is the object's: 0 or -1. */
int mNtdComdSetPortMaskIntrpt(NtdInfo* vH, int id, unsigned port, unsigned xorVal,
                              unsigned andVal, unsigned chkVal);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): sets the count mask of
 * interrupt object id: 0 or -1. */
int mNtdComdSetCountMaskIntrpt(NtdInfo* vH, int id, unsigned cnt);
/** NT command (handle check -4, -6 for a mark other than M_MARK_NTD, -8): sets the port clear
 * action run on each interrupt: 0 or -1. */
int mNtdComdSetPortClearIntrpt(NtdInfo* vH, int id, unsigned inPort, unsigned xorVal,
                               unsigned andVal, unsigned orVal, unsigned outPort);
/** @} */

/** @name Ports
 * @{ */
/** NT command on an open channel (no handle check): reads size bytes (1, 2 or 4) from port: 0 or
 * -1. */
int mNtdComdPortIn(NtdInfo* hNtd, unsigned port, int size, unsigned* data_);
/** NT command on an open channel (no handle check): writes size bytes (1, 2 or 4) of data to
 * port: 0 or -1. */
int mNtdComdPortOut(NtdInfo* hNtd, unsigned port, int size, unsigned data);
/** NT command on an open channel (no handle check): writes outdat to port, then reads it back
 * into *indat_: 0 or -1. */
int mNtdComdPortOutIn(NtdInfo* hNtd, unsigned port, int size, unsigned outdat, unsigned* indat_);
/** NT command on an open channel (no handle check): read-modify-write of port with exclusive-or,
 * and and or values: 0 or -1. */
int mNtdComdPortMask(NtdInfo* hNtd, unsigned port, int size, unsigned xorval, unsigned andval,
                     unsigned orval);
/** NT command on an open channel (no handle check): reads a 16-bit word from port: 0 or -1. */
int mNtdComdPortInWord(NtdInfo* hNtd, unsigned port, int size, unsigned* data_);
/** NT command on an open channel (no handle check): writes a 16-bit word to port: 0 or -1. */
int mNtdComdPortOutWord(NtdInfo* hNtd, unsigned port, int size, unsigned data);
/** @} */

/** @name Resource registry
 * Each returns the driver's cnt on success.
 * @{ */
/** NT command on an open channel (no handle check): registers a resource of type, data and size,
 * shared or exclusive; its id into *id_; the driver's cnt word (negative: refused). */
int mNtdComdRegisterResource(NtdInfo* hNtd, int type, int data, int size, int share, int* id_);
/** NT command on an open channel (no handle check): deletes registry entry id; the driver's cnt
 * word (negative: refused). */
int mNtdComdDeleteResource(NtdInfo* hNtd, int id);
/** NT command on an open channel (no handle check): looks for an entry overlapping type, data
 * and size; the driver's cnt word. */
int mNtdComdCheckResource(NtdInfo* hNtd, int type, int data, int size, int* id_);
/** NT command on an open channel (no handle check): the index-th entry of a type; the driver's
 * cnt word (negative: none). */
int mNtdComdGetListResource(NtdInfo* hNtd, int type, int index, int* id_, int* data_,
                            int* size_);
/** @} */

/** @name PCI configuration space
 * @{ */
/** NT command on an open channel (no handle check): reads a byte of PCI configuration space: 0
 * or -1. */
int mNtdComdReadPciConfigByte(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned* data_);
/** NT command on an open channel (no handle check): reads a word of PCI configuration space: 0
 * or -1. */
int mNtdComdReadPciConfigWord(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned* data_);
/** NT command on an open channel (no handle check): reads a 32-bit word of PCI configuration
 * space: 0 or -1. */
int mNtdComdReadPciConfigLong(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned* data_);
/** NT command on an open channel (no handle check): writes a byte of PCI configuration space: 0
 * or -1. */
int mNtdComdWritePciConfigByte(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned data);
/** NT command on an open channel (no handle check): writes a word of PCI configuration space: 0
 * or -1. */
int mNtdComdWritePciConfigWord(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned data);
/** NT command on an open channel (no handle check): writes a 32-bit word of PCI configuration
 * space: 0 or -1. */
int mNtdComdWritePciConfigLong(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned data);
/** @} */

/** @name Mapping of I/O and memory ranges
 * @{ */
/** NT command on an open channel (no handle check): maps a bus I/O range, its address into
 * *mappedAddr_: 0 or -1. */
int mNtdComdMapIoAddr(NtdInfo* hNtd, int busType, int busNo, unsigned addr, int size,
                      unsigned* mappedAddr_);
/** NT command on an open channel (no handle check): releases an I/O mapping: 0 or -1. */
int mNtdComdUnmapIoAddr(NtdInfo* hNtd, unsigned mappedAddr);
/** NT command on an open channel (no handle check): maps a bus memory range, its address into
 * *mappedAddr_: 0 or -1. */
int mNtdComdMapMemAddr(NtdInfo* hNtd, int busType, int busNo, unsigned addr, int size,
                       unsigned* mappedAddr_);
/** NT command on an open channel (no handle check): releases a memory mapping: 0 or -1. */
int mNtdComdUnmapMemAddr(NtdInfo* hNtd, unsigned mappedAddr);
/** @} */

/** @name Time
 * @{ */
/** NT command on an open channel (no handle check): the system timer interval: 0 or -1. */
int mNtdComdGetInterval(NtdInfo* hNtd, int* time_);
/** NT command on an open channel (no handle check): the free-running time count and its
 * frequency in hertz: 0 or -1. */
int mNtdComdGetTimeCount(NtdInfo* hNtd, unsigned* count_, unsigned* freq_);
/** NT command on an open channel (no handle check): returns no sooner than uSec microseconds
 * later: 0 or -1. */
int mNtdComdDelayUSec(NtdInfo* hNtd, unsigned uSec);
/** @} */

QEL_EXTERN_C_END

#endif
