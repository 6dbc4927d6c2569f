/* dev_ntd_commands.h - the NT command set of the command driver "PXNDRV": control codes and
 * control blocks.  Every block is the input and the output buffer of its request, of the same
 * size in both directions. */
#ifndef QEL_DEV_NTD_COMMANDS_H
#define QEL_DEV_NTD_COMMANDS_H

#include "dev_base.h"

/* NT control codes: device type 0xC725, function 0x800 + index, buffered, any access.  The card
 * device uses the same scheme. */
#define M_NTD_DEVICE_TYPE 0xC725u
#define M_NTD_FUNCTION_BASE 0x800u
#define M_NTD_CTL_CODE(index) ((M_NTD_DEVICE_TYPE << 16) | ((M_NTD_FUNCTION_BASE + (index)) << 2))

#define M_NTD_CODE_GET_VERSION M_NTD_CTL_CODE(1u)
#define M_NTD_CODE_CREATE_TIMER M_NTD_CTL_CODE(11u)
#define M_NTD_CODE_CLOSE_TIMER M_NTD_CTL_CODE(12u)
#define M_NTD_CODE_START_TIMER M_NTD_CTL_CODE(13u)
#define M_NTD_CODE_STOP_TIMER M_NTD_CTL_CODE(14u)
#define M_NTD_CODE_SET_TIMER M_NTD_CTL_CODE(15u)
#define M_NTD_CODE_GET_STATUS_TIMER M_NTD_CTL_CODE(16u)
#define M_NTD_CODE_RESET_STATUS_TIMER M_NTD_CTL_CODE(17u)
#define M_NTD_CODE_CREATE_INTRPT M_NTD_CTL_CODE(21u)
#define M_NTD_CODE_CLOSE_INTRPT M_NTD_CTL_CODE(22u)
#define M_NTD_CODE_ENABLE_INTRPT M_NTD_CTL_CODE(23u)
#define M_NTD_CODE_DISABLE_INTRPT M_NTD_CTL_CODE(24u)
#define M_NTD_CODE_GET_STATUS_INTRPT M_NTD_CTL_CODE(25u)
#define M_NTD_CODE_RESET_STATUS_INTRPT M_NTD_CTL_CODE(26u)
#define M_NTD_CODE_SET_PORT_MASK_INTRPT M_NTD_CTL_CODE(27u)
#define M_NTD_CODE_SET_COUNT_MASK_INTRPT M_NTD_CTL_CODE(28u)
#define M_NTD_CODE_SET_PORT_CLEAR_INTRPT M_NTD_CTL_CODE(29u)
#define M_NTD_CODE_PORT_IN M_NTD_CTL_CODE(31u)
#define M_NTD_CODE_PORT_OUT M_NTD_CTL_CODE(32u)
#define M_NTD_CODE_PORT_OUT_IN M_NTD_CTL_CODE(33u)
#define M_NTD_CODE_PORT_MASK M_NTD_CTL_CODE(34u)
#define M_NTD_CODE_PORT_IN_WORD M_NTD_CTL_CODE(35u)
#define M_NTD_CODE_PORT_OUT_WORD M_NTD_CTL_CODE(36u)
#define M_NTD_CODE_GET_INTERVAL M_NTD_CTL_CODE(43u)
#define M_NTD_CODE_GET_TIME_COUNT M_NTD_CTL_CODE(53u)
#define M_NTD_CODE_DELAY_USEC M_NTD_CTL_CODE(54u)
#define M_NTD_CODE_REGISTER_RESOURCE M_NTD_CTL_CODE(61u)
#define M_NTD_CODE_DELETE_RESOURCE M_NTD_CTL_CODE(62u)
#define M_NTD_CODE_CHECK_RESOURCE M_NTD_CTL_CODE(63u)
#define M_NTD_CODE_GET_LIST_RESOURCE M_NTD_CTL_CODE(64u)
#define M_NTD_CODE_READ_PCI_BYTE M_NTD_CTL_CODE(71u)
#define M_NTD_CODE_READ_PCI_WORD M_NTD_CTL_CODE(72u)
#define M_NTD_CODE_READ_PCI_LONG M_NTD_CTL_CODE(73u)
#define M_NTD_CODE_WRITE_PCI_BYTE M_NTD_CTL_CODE(74u)
#define M_NTD_CODE_WRITE_PCI_WORD M_NTD_CTL_CODE(75u)
#define M_NTD_CODE_WRITE_PCI_LONG M_NTD_CTL_CODE(76u)
#define M_NTD_CODE_MAP_IO_ADDR M_NTD_CTL_CODE(81u)
#define M_NTD_CODE_UNMAP_IO_ADDR M_NTD_CTL_CODE(82u)
#define M_NTD_CODE_MAP_MEM_ADDR M_NTD_CTL_CODE(83u)
#define M_NTD_CODE_UNMAP_MEM_ADDR M_NTD_CTL_CODE(84u)

QEL_DEV_STATIC_ASSERT(M_NTD_CODE_GET_VERSION == 0xC7252004u, "version code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_CREATE_TIMER == 0xC725202Cu, "create timer code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_SET_PORT_CLEAR_INTRPT == 0xC7252074u, "port clear code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_PORT_OUT_WORD == 0xC7252090u, "word port out code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_DELAY_USEC == 0xC72520D8u, "delay code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_GET_LIST_RESOURCE == 0xC7252100u, "list resource code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_UNMAP_MEM_ADDR == 0xC7252150u, "unmap memory code");

/* Block of the version request (index 1); the card device answers it too. */
typedef struct NtdGetVerCtb {
  int32_t version; /* bits 8-15 major, bits 0-7 minor; written by the device */
} NtdGetVerCtb;

QEL_DEV_STATIC_ASSERT(offsetof(NtdGetVerCtb, version) == 0, "NtdGetVerCtb.version");
QEL_DEV_STATIC_ASSERT(sizeof(NtdGetVerCtb) == 4, "NtdGetVerCtb size");

/* Control blocks: 32-bit little-endian words, sent and received in place.  Handles are stored
 * as their 32-bit values. */

typedef struct ComdNtdTimerCtb {
  int32_t id;           /* returned by create, given to every later command */
  int32_t mode;         /* given at creation */
  int32_t time;         /* given at creation and by set */
  int32_t runFlg;       /* not used by the client */
  int32_t status;       /* returned by get-status */
  uint32_t count;       /* returned by get-status */
  uint32_t eventHandle; /* Win32 event the driver signals */
} ComdNtdTimerCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, id) == 0, "ComdNtdTimerCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, mode) == 4, "ComdNtdTimerCtb.mode");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, time) == 8, "ComdNtdTimerCtb.time");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, runFlg) == 12, "ComdNtdTimerCtb.runFlg");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, status) == 16, "ComdNtdTimerCtb.status");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, count) == 20, "ComdNtdTimerCtb.count");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, eventHandle) == 24, "ComdNtdTimerCtb.eventHandle");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdTimerCtb) == 28, "ComdNtdTimerCtb size");

typedef struct ComdNtdIntrptCtb {
  int32_t id; /* interrupt object id */
  union {
    struct {
      int32_t busType;
      int32_t busNo;
      int32_t irqNo;
      uint32_t eventHandle; /* Win32 event the driver signals */
    } createPara;
    struct {
      int32_t enabled; /* never read by the client */
      int32_t status;
      uint32_t count;
    } statusPara;
    struct {
      int32_t port;
      int32_t xorVal;
      int32_t andVal;
      int32_t chkVal;
    } maskPara;
    struct {
      int32_t inPort;
      int32_t xorVal;
      int32_t andVal;
      int32_t orVal;
      int32_t outPort;
    } clearPara;
    struct {
      int32_t countMask;
    } countMaskPara;
  } para;
} ComdNtdIntrptCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, id) == 0, "ComdNtdIntrptCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para) == 4, "ComdNtdIntrptCtb.para");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.createPara.busType) == 4,
                      "createPara.busType");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.createPara.busNo) == 8, "createPara.busNo");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.createPara.irqNo) == 12, "createPara.irqNo");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.createPara.eventHandle) == 16,
                  "createPara.eventHandle");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.statusPara.enabled) == 4,
                      "statusPara.enabled");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.statusPara.status) == 8, "statusPara.status");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.statusPara.count) == 12, "statusPara.count");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.maskPara.port) == 4, "maskPara.port");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.maskPara.xorVal) == 8, "maskPara.xorVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.maskPara.andVal) == 12, "maskPara.andVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.maskPara.chkVal) == 16, "maskPara.chkVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.clearPara.inPort) == 4, "clearPara.inPort");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.clearPara.xorVal) == 8, "clearPara.xorVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.clearPara.andVal) == 12, "clearPara.andVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.clearPara.orVal) == 16, "clearPara.orVal");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.clearPara.outPort) == 20,
                      "clearPara.outPort");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntrptCtb, para.countMaskPara.countMask) == 4,
                  "countMaskPara.countMask");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdIntrptCtb) == 24, "ComdNtdIntrptCtb size");

typedef struct ComdNtdPortCtb {
  uint32_t port;   /* I/O port address */
  int32_t size;    /* transfer size, passed unchanged */
  uint32_t outdat; /* value to write */
  uint32_t indat;  /* value read */
  uint32_t xorval; /* mask command values */
  uint32_t andval;
  uint32_t orval;
} ComdNtdPortCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, port) == 0, "ComdNtdPortCtb.port");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, size) == 4, "ComdNtdPortCtb.size");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, outdat) == 8, "ComdNtdPortCtb.outdat");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, indat) == 12, "ComdNtdPortCtb.indat");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, xorval) == 16, "ComdNtdPortCtb.xorval");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, andval) == 20, "ComdNtdPortCtb.andval");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, orval) == 24, "ComdNtdPortCtb.orval");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdPortCtb) == 28, "ComdNtdPortCtb size");

typedef struct ComdNtdResourceCtb {
  int32_t id;    /* registration id; 0 is never valid */
  int32_t type;  /* resource type */
  int32_t data;  /* resource value */
  int32_t size;  /* extent from data, 0 for a single value */
  int32_t share; /* non-zero: may coexist with other shared registrations */
  int32_t cnt;   /* written by the driver; the result of every resource command */
  int32_t index; /* position in the list of one type */
} ComdNtdResourceCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, id) == 0, "ComdNtdResourceCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, type) == 4, "ComdNtdResourceCtb.type");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, data) == 8, "ComdNtdResourceCtb.data");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, size) == 12, "ComdNtdResourceCtb.size");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, share) == 16, "ComdNtdResourceCtb.share");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, cnt) == 20, "ComdNtdResourceCtb.cnt");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, index) == 24, "ComdNtdResourceCtb.index");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdResourceCtb) == 28, "ComdNtdResourceCtb size");

typedef struct ComdNtdPciAccsCtb {
  int32_t bus;
  int32_t devFunc; /* device and function number as one value */
  int32_t offset;  /* register offset in the configuration space */
  uint32_t data;   /* value written or read */
} ComdNtdPciAccsCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPciAccsCtb, bus) == 0, "ComdNtdPciAccsCtb.bus");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPciAccsCtb, devFunc) == 4, "ComdNtdPciAccsCtb.devFunc");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPciAccsCtb, offset) == 8, "ComdNtdPciAccsCtb.offset");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPciAccsCtb, data) == 12, "ComdNtdPciAccsCtb.data");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdPciAccsCtb) == 16, "ComdNtdPciAccsCtb size");

typedef struct ComdNtdMapAddrCtb {
  int32_t busType;
  int32_t busNo;
  uint32_t addr;       /* bus address of the range */
  int32_t size;        /* length of the range */
  uint32_t mappedAddr; /* returned by map, given back to unmap */
} ComdNtdMapAddrCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdMapAddrCtb, busType) == 0, "ComdNtdMapAddrCtb.busType");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdMapAddrCtb, busNo) == 4, "ComdNtdMapAddrCtb.busNo");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdMapAddrCtb, addr) == 8, "ComdNtdMapAddrCtb.addr");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdMapAddrCtb, size) == 12, "ComdNtdMapAddrCtb.size");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdMapAddrCtb, mappedAddr) == 16,
                      "ComdNtdMapAddrCtb.mappedAddr");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdMapAddrCtb) == 20, "ComdNtdMapAddrCtb size");

typedef struct ComdNtdIntervalCtb {
  int32_t id;
  int32_t interval;
} ComdNtdIntervalCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntervalCtb, id) == 0, "ComdNtdIntervalCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntervalCtb, interval) == 4, "ComdNtdIntervalCtb.interval");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdIntervalCtb) == 8, "ComdNtdIntervalCtb size");

typedef struct ComdNtdTimeCountCtb {
  uint32_t count; /* free-running time count */
  uint32_t freq;  /* counts per second */
} ComdNtdTimeCountCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimeCountCtb, count) == 0, "ComdNtdTimeCountCtb.count");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimeCountCtb, freq) == 4, "ComdNtdTimeCountCtb.freq");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdTimeCountCtb) == 8, "ComdNtdTimeCountCtb size");

typedef struct ComdNtdDelayUSecCtb {
  uint32_t uSec; /* delay in microseconds */
} ComdNtdDelayUSecCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdDelayUSecCtb, uSec) == 0, "ComdNtdDelayUSecCtb.uSec");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdDelayUSecCtb) == 4, "ComdNtdDelayUSecCtb size");

#endif
