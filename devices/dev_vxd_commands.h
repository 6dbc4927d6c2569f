/* dev_vxd_commands.h - the Windows 95 command set of the command driver "PXVDRV.VXD": control
 * codes and control blocks.  Every block travels as the output buffer only: the driver reads
 * the caller's inputs from it and writes its results into the same memory. */
#ifndef QEL_DEV_VXD_COMMANDS_H
#define QEL_DEV_VXD_COMMANDS_H

#include "dev_base.h"

/* Control codes: the command index itself.  Port clear and count mask swap places with the
 * NT set. */
#define M_VXD_CODE_GET_VERSION 1u
#define M_VXD_CODE_CREATE_TIMER 11u
#define M_VXD_CODE_CLOSE_TIMER 12u
#define M_VXD_CODE_START_TIMER 13u
#define M_VXD_CODE_STOP_TIMER 14u
#define M_VXD_CODE_SET_TIMER 15u
#define M_VXD_CODE_GET_STATUS_TIMER 16u
#define M_VXD_CODE_RESET_STATUS_TIMER 17u
#define M_VXD_CODE_CREATE_INTRPT 21u
#define M_VXD_CODE_CLOSE_INTRPT 22u
#define M_VXD_CODE_ENABLE_INTRPT 23u
#define M_VXD_CODE_DISABLE_INTRPT 24u
#define M_VXD_CODE_GET_STATUS_INTRPT 25u
#define M_VXD_CODE_RESET_STATUS_INTRPT 26u
#define M_VXD_CODE_SET_PORT_MASK_INTRPT 27u
#define M_VXD_CODE_SET_PORT_CLEAR_INTRPT 28u
#define M_VXD_CODE_SET_COUNT_MASK_INTRPT 29u
#define M_VXD_CODE_PORT_IN 31u
#define M_VXD_CODE_PORT_OUT 32u
#define M_VXD_CODE_MAP_MEMORY 35u
#define M_VXD_CODE_UNMAP_MEMORY 36u
#define M_VXD_CODE_BEGIN_INTERVAL 41u
#define M_VXD_CODE_END_INTERVAL 42u
#define M_VXD_CODE_GET_INTERVAL 43u
#define M_VXD_CODE_GET_TIME_SLICE 51u
#define M_VXD_CODE_SET_TIME_SLICE 52u
#define M_VXD_CODE_GET_TIME_COUNT 53u
#define M_VXD_CODE_REGISTER_RESOURCE 61u
#define M_VXD_CODE_DELETE_RESOURCE 62u
#define M_VXD_CODE_CHECK_RESOURCE 63u
#define M_VXD_CODE_GET_LIST_RESOURCE 64u

/* Block of the version request (code 1). */
typedef struct VxdGetVerCtb {
  int32_t version; /* bits 8-15 major, bits 0-7 minor; written by the driver */
} VxdGetVerCtb;

QEL_DEV_STATIC_ASSERT(offsetof(VxdGetVerCtb, version) == 0, "VxdGetVerCtb.version");
QEL_DEV_STATIC_ASSERT(sizeof(VxdGetVerCtb) == 4, "VxdGetVerCtb size");

/* Control blocks: 32-bit little-endian words; the driver reads and writes them in place.
 * Handles are stored as their 32-bit values. */

typedef struct ComdVxdTimerCtb {
  int32_t id;
  int32_t mode;
  int32_t time;
  int32_t runFlag;         /* not used by the client */
  int32_t status;
  uint32_t count;
  uint32_t eventHandle;    /* Win32 event */
  uint32_t eventVxdHandle; /* kernel-side handle of the same event */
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

typedef struct ComdVxdIntrptCtb {
  int32_t id;
  int32_t irqNo;           /* interrupt line */
  int32_t enableFlag;      /* not used by the client */
  int32_t status;
  uint32_t count;
  uint32_t eventHandle;    /* Win32 event */
  uint32_t eventVxdHandle; /* kernel-side handle of the same event */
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

/* Interrupt settings, every one in its own field. */
typedef struct ComdVxdIntrptCtb2 {
  int32_t id;
  int32_t maskPort;
  int32_t maskXorVal;
  int32_t maskAndVal;
  int32_t maskChkVal;
  int32_t countMask;
  int32_t clearPortIn;
  int32_t clearXorVal;
  int32_t clearAndVal;
  int32_t clearOrVal;
  int32_t clearPortOut;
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

typedef struct ComdVxdResourceCtb {
  int32_t id;
  int32_t type;
  int32_t data;
  int32_t size;
  int32_t share;
  int32_t cnt;
  int32_t index;
} ComdVxdResourceCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, id) == 0, "ComdVxdResourceCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, type) == 4, "ComdVxdResourceCtb.type");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, data) == 8, "ComdVxdResourceCtb.data");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, size) == 12, "ComdVxdResourceCtb.size");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, share) == 16, "ComdVxdResourceCtb.share");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, cnt) == 20, "ComdVxdResourceCtb.cnt");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdResourceCtb, index) == 24, "ComdVxdResourceCtb.index");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdResourceCtb) == 28, "ComdVxdResourceCtb size");

typedef struct ComdVxdPortCtb {
  int32_t port;
  int32_t size; /* passed unchanged */
  uint32_t data; /* value written, or value read */
} ComdVxdPortCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdPortCtb, port) == 0, "ComdVxdPortCtb.port");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdPortCtb, size) == 4, "ComdVxdPortCtb.size");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdPortCtb, data) == 8, "ComdVxdPortCtb.data");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdPortCtb) == 12, "ComdVxdPortCtb size");

typedef struct ComdVxdMemMapCtb {
  int32_t id;          /* id of the mapping */
  uint32_t phsAddr;    /* physical address */
  int32_t phsSize;     /* length in bytes */
  uint32_t mappedAddr; /* address at which the caller reaches the range */
} ComdVxdMemMapCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdMemMapCtb, id) == 0, "ComdVxdMemMapCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdMemMapCtb, phsAddr) == 4, "ComdVxdMemMapCtb.phsAddr");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdMemMapCtb, phsSize) == 8, "ComdVxdMemMapCtb.phsSize");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdMemMapCtb, mappedAddr) == 12, "ComdVxdMemMapCtb.mappedAddr");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdMemMapCtb) == 16, "ComdVxdMemMapCtb size");

typedef struct ComdVxdIntervalCtb {
  int32_t id;
  int32_t interval;
} ComdVxdIntervalCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntervalCtb, id) == 0, "ComdVxdIntervalCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdIntervalCtb, interval) == 4, "ComdVxdIntervalCtb.interval");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdIntervalCtb) == 8, "ComdVxdIntervalCtb size");

typedef struct ComdVxdTimeSliceCtb {
  int32_t time;
} ComdVxdTimeSliceCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimeSliceCtb, time) == 0, "ComdVxdTimeSliceCtb.time");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdTimeSliceCtb) == 4, "ComdVxdTimeSliceCtb size");

typedef struct ComdVxdTimeCountCtb {
  uint32_t count; /* free-running time count */
  uint32_t freq;  /* counts per second */
} ComdVxdTimeCountCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimeCountCtb, count) == 0, "ComdVxdTimeCountCtb.count");
QEL_DEV_STATIC_ASSERT(offsetof(ComdVxdTimeCountCtb, freq) == 4, "ComdVxdTimeCountCtb.freq");
QEL_DEV_STATIC_ASSERT(sizeof(ComdVxdTimeCountCtb) == 8, "ComdVxdTimeCountCtb size");

#endif
