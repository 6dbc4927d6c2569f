/** @file dev_vxd_commands.h
 * @brief The Windows 95 command set of the command driver "PXVDRV.VXD": control codes and
 * control blocks.
 *
 * Every block travels as the output buffer only: the driver reads the caller's inputs from it
 * and writes its results into the same memory.  The set mirrors the NT one
 * (dev_ntd_commands.h); events travel with their kernel-side handle too, and interrupt objects
 * are created by line alone. */
#ifndef QEL_DEV_VXD_COMMANDS_H
#define QEL_DEV_VXD_COMMANDS_H

#include "dev_base.h"

/** @name Control codes
 * The command index itself.  Port clear and count mask swap places with the NT set.  The kit
 * itself uses the version, time count and resource list commands; the others are offered to
 * applications.
 * @{ */
/** Version (VxdGetVerCtb); the kit accepts 2.01 to 2.FF. */
#define M_VXD_CODE_GET_VERSION 1u
/** Create a kernel timer that signals an event (ComdVxdTimerCtb). */
#define M_VXD_CODE_CREATE_TIMER 11u
/** Close a timer (ComdVxdTimerCtb). */
#define M_VXD_CODE_CLOSE_TIMER 12u
/** Start a timer (ComdVxdTimerCtb). */
#define M_VXD_CODE_START_TIMER 13u
/** Stop a timer (ComdVxdTimerCtb). */
#define M_VXD_CODE_STOP_TIMER 14u
/** Set a timer's time (ComdVxdTimerCtb). */
#define M_VXD_CODE_SET_TIMER 15u
/** A timer's status and count (ComdVxdTimerCtb). */
#define M_VXD_CODE_GET_STATUS_TIMER 16u
/** Clear a timer's status and count (ComdVxdTimerCtb). */
#define M_VXD_CODE_RESET_STATUS_TIMER 17u
/** Create an interrupt object on a line that signals an event (ComdVxdIntrptCtb). */
#define M_VXD_CODE_CREATE_INTRPT 21u
/** Close an interrupt object (ComdVxdIntrptCtb). */
#define M_VXD_CODE_CLOSE_INTRPT 22u
/** Enable an interrupt object (ComdVxdIntrptCtb). */
#define M_VXD_CODE_ENABLE_INTRPT 23u
/** Disable an interrupt object (ComdVxdIntrptCtb). */
#define M_VXD_CODE_DISABLE_INTRPT 24u
/** An interrupt object's status and count (ComdVxdIntrptCtb). */
#define M_VXD_CODE_GET_STATUS_INTRPT 25u
/** Clear an interrupt object's status and count (ComdVxdIntrptCtb). */
#define M_VXD_CODE_RESET_STATUS_INTRPT 26u
/** Set an interrupt object's port test (ComdVxdIntrptCtb2). */
#define M_VXD_CODE_SET_PORT_MASK_INTRPT 27u
/** Set an interrupt object's port clear action (ComdVxdIntrptCtb2); index 29 in the NT set. */
#define M_VXD_CODE_SET_PORT_CLEAR_INTRPT 28u
/** Set an interrupt object's count mask (ComdVxdIntrptCtb2); index 28 in the NT set. */
#define M_VXD_CODE_SET_COUNT_MASK_INTRPT 29u
/** Read a port (ComdVxdPortCtb). */
#define M_VXD_CODE_PORT_IN 31u
/** Write a port (ComdVxdPortCtb). */
#define M_VXD_CODE_PORT_OUT 32u
/** Map a physical memory range (ComdVxdMemMapCtb). */
#define M_VXD_CODE_MAP_MEMORY 35u
/** Unmap a memory range by its id (ComdVxdMemMapCtb). */
#define M_VXD_CODE_UNMAP_MEMORY 36u
/** Ask for a timer interval (ComdVxdIntervalCtb). */
#define M_VXD_CODE_BEGIN_INTERVAL 41u
/** Withdraw an interval asked for by id (ComdVxdIntervalCtb). */
#define M_VXD_CODE_END_INTERVAL 42u
/** The driver's timer interval (ComdVxdIntervalCtb). */
#define M_VXD_CODE_GET_INTERVAL 43u
/** The caller's time slice (ComdVxdTimeSliceCtb). */
#define M_VXD_CODE_GET_TIME_SLICE 51u
/** Set the caller's time slice (ComdVxdTimeSliceCtb). */
#define M_VXD_CODE_SET_TIME_SLICE 52u
/** The free-running time count and its rate (ComdVxdTimeCountCtb). */
#define M_VXD_CODE_GET_TIME_COUNT 53u
/** Register a resource in the system-wide registry (ComdVxdResourceCtb, dev_resources.h). */
#define M_VXD_CODE_REGISTER_RESOURCE 61u
/** Delete a registration by id (ComdVxdResourceCtb). */
#define M_VXD_CODE_DELETE_RESOURCE 62u
/** Look a resource up (ComdVxdResourceCtb). */
#define M_VXD_CODE_CHECK_RESOURCE 63u
/** The registration at an index in the list of one type (ComdVxdResourceCtb). */
#define M_VXD_CODE_GET_LIST_RESOURCE 64u
/** @} */

/** Block of the version request (code 1). */
typedef struct VxdGetVerCtb {
  int32_t version; /**< bits 8-15 major, bits 0-7 minor; written by the driver */
} VxdGetVerCtb;

QEL_DEV_STATIC_ASSERT(offsetof(VxdGetVerCtb, version) == 0, "VxdGetVerCtb.version");
QEL_DEV_STATIC_ASSERT(sizeof(VxdGetVerCtb) == 4, "VxdGetVerCtb size");

/* Control blocks: 32-bit little-endian words; the driver reads and writes them in place.
 * Handles are stored as their 32-bit values. */

/** Block of the timer commands (codes 11-17); the fields mean what they mean in
 * ComdNtdTimerCtb, and the event travels with its kernel-side handle too. */
typedef struct ComdVxdTimerCtb {
  int32_t id;              /**< timer id: returned by create, given to every later command */
  int32_t mode;            /**< timer mode, given at creation */
  int32_t time;            /**< timer time, given at creation and by set */
  int32_t runFlag;         /**< not filled and not read by the client */
  int32_t status;          /**< timer status, returned by get status */
  uint32_t count;          /**< expirations counted, returned by get status */
  uint32_t eventHandle;    /**< Win32 handle of the event the driver signals */
  uint32_t eventVxdHandle; /**< kernel-side handle of the same event */
} ComdVxdTimerCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimerCtb, id) == 0, "ComdVxdTimerCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimerCtb, mode) == 4, "ComdVxdTimerCtb.mode");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimerCtb, time) == 8, "ComdVxdTimerCtb.time");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimerCtb, runFlag) == 12, "ComdVxdTimerCtb.runFlag");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimerCtb, status) == 16, "ComdVxdTimerCtb.status");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimerCtb, count) == 20, "ComdVxdTimerCtb.count");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimerCtb, eventHandle) == 24, "ComdVxdTimerCtb.eventHandle");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimerCtb, eventVxdHandle) == 28,
                  "ComdVxdTimerCtb.eventVxdHandle");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdTimerCtb) == 32, "ComdVxdTimerCtb size");

/** Block of the interrupt object commands other than the settings (codes 21-26). */
typedef struct ComdVxdIntrptCtb {
  int32_t id;              /**< interrupt object id: returned by create, given to every later
                                command */
  int32_t irqNo;           /**< interrupt line, given at creation */
  int32_t enableFlag;      /**< not filled and not read by the client */
  int32_t status;          /**< status word, returned by get status */
  uint32_t count;          /**< interrupts counted, returned by get status */
  uint32_t eventHandle;    /**< Win32 handle of the event the driver signals, given at creation */
  uint32_t eventVxdHandle; /**< kernel-side handle of the same event */
} ComdVxdIntrptCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb, id) == 0, "ComdVxdIntrptCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb, irqNo) == 4, "ComdVxdIntrptCtb.irqNo");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb, enableFlag) == 8, "ComdVxdIntrptCtb.enableFlag");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb, status) == 12, "ComdVxdIntrptCtb.status");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb, count) == 16, "ComdVxdIntrptCtb.count");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb, eventHandle) == 20,
                      "ComdVxdIntrptCtb.eventHandle");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb, eventVxdHandle) == 24,
                  "ComdVxdIntrptCtb.eventVxdHandle");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdIntrptCtb) == 28, "ComdVxdIntrptCtb size");

/** Block of the interrupt settings (codes 27-29), every setting in its own field.  Each
 * command clears the block and sends the id with only its own fields. */
typedef struct ComdVxdIntrptCtb2 {
  int32_t id;           /**< interrupt object id */
  int32_t maskPort;     /**< port test: port read */
  int32_t maskXorVal;   /**< port test: exclusive-or value applied to it */
  int32_t maskAndVal;   /**< port test: and value applied next */
  int32_t maskChkVal;   /**< port test: the value the result is compared with */
  int32_t countMask;    /**< the count mask */
  int32_t clearPortIn;  /**< port clear: port read */
  int32_t clearXorVal;  /**< port clear: exclusive-or value applied to it */
  int32_t clearAndVal;  /**< port clear: and value applied next */
  int32_t clearOrVal;   /**< port clear: or value applied last */
  int32_t clearPortOut; /**< port clear: port the result is written to */
} ComdVxdIntrptCtb2;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb2, id) == 0, "ComdVxdIntrptCtb2.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb2, maskPort) == 4, "ComdVxdIntrptCtb2.maskPort");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb2, maskXorVal) == 8, "ComdVxdIntrptCtb2.maskXorVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb2, maskAndVal) == 12,
                      "ComdVxdIntrptCtb2.maskAndVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb2, maskChkVal) == 16,
                      "ComdVxdIntrptCtb2.maskChkVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb2, countMask) == 20, "ComdVxdIntrptCtb2.countMask");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb2, clearPortIn) == 24,
                      "ComdVxdIntrptCtb2.clearPortIn");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb2, clearXorVal) == 28,
                      "ComdVxdIntrptCtb2.clearXorVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb2, clearAndVal) == 32,
                      "ComdVxdIntrptCtb2.clearAndVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb2, clearOrVal) == 36,
                      "ComdVxdIntrptCtb2.clearOrVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntrptCtb2, clearPortOut) == 40,
                  "ComdVxdIntrptCtb2.clearPortOut");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdIntrptCtb2) == 44, "ComdVxdIntrptCtb2 size");

/** Block of the resource commands (codes 61-64): the layout, meanings and results of
 * ComdNtdResourceCtb. */
typedef struct ComdVxdResourceCtb {
  int32_t id;    /**< registration id: returned by register, given to delete; 0 is never valid */
  int32_t type;  /**< resource type */
  int32_t data;  /**< resource value */
  int32_t size;  /**< extent from data, M_RES_SINGLE for a single value */
  int32_t share; /**< non-zero: may coexist with other shared registrations */
  int32_t cnt;   /**< written by the driver; the result of every resource command */
  int32_t index; /**< position in the list of one type, for the list command */
} ComdVxdResourceCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, id) == 0, "ComdVxdResourceCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, type) == 4, "ComdVxdResourceCtb.type");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, data) == 8, "ComdVxdResourceCtb.data");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, size) == 12, "ComdVxdResourceCtb.size");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, share) == 16, "ComdVxdResourceCtb.share");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, cnt) == 20, "ComdVxdResourceCtb.cnt");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, index) == 24, "ComdVxdResourceCtb.index");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdResourceCtb) == 28, "ComdVxdResourceCtb size");

/** Block of the port commands (codes 31, 32). */
typedef struct ComdVxdPortCtb {
  int32_t port;  /**< I/O port address */
  int32_t size;  /**< transfer size, passed unchanged */
  uint32_t data; /**< value written, or value read (returned; sent as 0) */
} ComdVxdPortCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdPortCtb, port) == 0, "ComdVxdPortCtb.port");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdPortCtb, size) == 4, "ComdVxdPortCtb.size");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdPortCtb, data) == 8, "ComdVxdPortCtb.data");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdPortCtb) == 12, "ComdVxdPortCtb size");

/** Block of the memory mapping commands (codes 35, 36). */
typedef struct ComdVxdMemMapCtb {
  int32_t id;          /**< id of the mapping: returned by map, given to unmap */
  uint32_t phsAddr;    /**< physical address */
  int32_t phsSize;     /**< length in bytes */
  uint32_t mappedAddr; /**< address at which the caller reaches the range, returned by map */
} ComdVxdMemMapCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdMemMapCtb, id) == 0, "ComdVxdMemMapCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdMemMapCtb, phsAddr) == 4, "ComdVxdMemMapCtb.phsAddr");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdMemMapCtb, phsSize) == 8, "ComdVxdMemMapCtb.phsSize");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdMemMapCtb, mappedAddr) == 12, "ComdVxdMemMapCtb.mappedAddr");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdMemMapCtb) == 16, "ComdVxdMemMapCtb size");

/** Block of the interval commands (codes 41-43). */
typedef struct ComdVxdIntervalCtb {
  int32_t id;       /**< id of an interval asked for: returned by begin, given to end */
  int32_t interval; /**< the interval asked for by begin, or returned by get (the kernel host:
                         milliseconds) */
} ComdVxdIntervalCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntervalCtb, id) == 0, "ComdVxdIntervalCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntervalCtb, interval) == 4, "ComdVxdIntervalCtb.interval");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdIntervalCtb) == 8, "ComdVxdIntervalCtb size");

/** Block of the time slice commands (codes 51, 52). */
typedef struct ComdVxdTimeSliceCtb {
  int32_t time; /**< the time slice, given by set and returned by get (the kernel host:
                     milliseconds) */
} ComdVxdTimeSliceCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimeSliceCtb, time) == 0, "ComdVxdTimeSliceCtb.time");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdTimeSliceCtb) == 4, "ComdVxdTimeSliceCtb size");

/** Block of the time count request (code 53), read by the kit's timer counter. */
typedef struct ComdVxdTimeCountCtb {
  uint32_t count; /**< free-running 32-bit time count, returned */
  uint32_t freq;  /**< its rate in counts per second, returned */
} ComdVxdTimeCountCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimeCountCtb, count) == 0, "ComdVxdTimeCountCtb.count");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimeCountCtb, freq) == 4, "ComdVxdTimeCountCtb.freq");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdTimeCountCtb) == 8, "ComdVxdTimeCountCtb size");

#endif
