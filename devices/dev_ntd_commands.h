/** @file dev_ntd_commands.h
 * @brief The NT command set of the command driver "PXNDRV": control codes and control blocks.
 *
 * Every block is the input and the output buffer of its request, of the same size in both
 * directions.  A refused command is a failed device I/O control; the resource commands also
 * answer in the block's cnt word.  The card device "KQ7420" uses the same code scheme
 * (dev_card_requests.h). */
#ifndef QEL_DEV_NTD_COMMANDS_H
#define QEL_DEV_NTD_COMMANDS_H

#include "dev_base.h"

/** @name NT control code scheme
 * Device type 0xC725, function 0x800 + index, buffered transfer, any access: code =
 * 0xC7252000 + 4 x index.
 * @{ */
/** Device type of the NT codes, also the mark of the kit's NT channel record. */
#define M_NTD_DEVICE_TYPE 0xC725u
/** Function number of index 0. */
#define M_NTD_FUNCTION_BASE 0x800u
/** The control code of command index. */
#define M_NTD_CTL_CODE(index) ((M_NTD_DEVICE_TYPE << 16) | ((M_NTD_FUNCTION_BASE + (index)) << 2))
/** @} */

/** @name Control codes
 * Command index in parentheses.  The timer and interrupt commands, ports, PCI
 * configuration, mapping and the interval are offered to applications; the kit itself uses
 * the version, word port, delay, time count and resource commands.
 * @{ */
/** (1) Version (NtdGetVerCtb); the kit accepts 2.02 to 2.FF. */
#define M_NTD_CODE_GET_VERSION M_NTD_CTL_CODE(1u)
/** (11) Create a kernel timer that signals an event (ComdNtdTimerCtb). */
#define M_NTD_CODE_CREATE_TIMER M_NTD_CTL_CODE(11u)
/** (12) Close a timer (ComdNtdTimerCtb). */
#define M_NTD_CODE_CLOSE_TIMER M_NTD_CTL_CODE(12u)
/** (13) Start a timer (ComdNtdTimerCtb). */
#define M_NTD_CODE_START_TIMER M_NTD_CTL_CODE(13u)
/** (14) Stop a timer (ComdNtdTimerCtb). */
#define M_NTD_CODE_STOP_TIMER M_NTD_CTL_CODE(14u)
/** (15) Set a timer's time (ComdNtdTimerCtb). */
#define M_NTD_CODE_SET_TIMER M_NTD_CTL_CODE(15u)
/** (16) A timer's status and count (ComdNtdTimerCtb). */
#define M_NTD_CODE_GET_STATUS_TIMER M_NTD_CTL_CODE(16u)
/** (17) Clear a timer's status and count (ComdNtdTimerCtb). */
#define M_NTD_CODE_RESET_STATUS_TIMER M_NTD_CTL_CODE(17u)
/** (21) Create an interrupt object that signals an event (ComdNtdIntrptCtb, createPara). */
#define M_NTD_CODE_CREATE_INTRPT M_NTD_CTL_CODE(21u)
/** (22) Close an interrupt object (ComdNtdIntrptCtb). */
#define M_NTD_CODE_CLOSE_INTRPT M_NTD_CTL_CODE(22u)
/** (23) Enable an interrupt object (ComdNtdIntrptCtb). */
#define M_NTD_CODE_ENABLE_INTRPT M_NTD_CTL_CODE(23u)
/** (24) Disable an interrupt object (ComdNtdIntrptCtb). */
#define M_NTD_CODE_DISABLE_INTRPT M_NTD_CTL_CODE(24u)
/** (25) An interrupt object's status and count (ComdNtdIntrptCtb, statusPara). */
#define M_NTD_CODE_GET_STATUS_INTRPT M_NTD_CTL_CODE(25u)
/** (26) Clear an interrupt object's status and count (ComdNtdIntrptCtb). */
#define M_NTD_CODE_RESET_STATUS_INTRPT M_NTD_CTL_CODE(26u)
/** (27) Set an interrupt object's port test (ComdNtdIntrptCtb, maskPara). */
#define M_NTD_CODE_SET_PORT_MASK_INTRPT M_NTD_CTL_CODE(27u)
/** (28) Set an interrupt object's count mask (ComdNtdIntrptCtb, countMaskPara); index 29 in the
 * Windows 95 set. */
#define M_NTD_CODE_SET_COUNT_MASK_INTRPT M_NTD_CTL_CODE(28u)
/** (29) Set an interrupt object's port clear action (ComdNtdIntrptCtb, clearPara); index 28 in the
 * Windows 95 set. */
#define M_NTD_CODE_SET_PORT_CLEAR_INTRPT M_NTD_CTL_CODE(29u)
/** (31) Read a port (ComdNtdPortCtb). */
#define M_NTD_CODE_PORT_IN M_NTD_CTL_CODE(31u)
/** (32) Write a port (ComdNtdPortCtb). */
#define M_NTD_CODE_PORT_OUT M_NTD_CTL_CODE(32u)
/** (33) Write a port, then read it (ComdNtdPortCtb). */
#define M_NTD_CODE_PORT_OUT_IN M_NTD_CTL_CODE(33u)
/** (34) Change a port by exclusive-or, and and or values (ComdNtdPortCtb). */
#define M_NTD_CODE_PORT_MASK M_NTD_CTL_CODE(34u)
/** (35) Read a 16-bit port (ComdNtdPortCtb, size 1): the card module's register read. */
#define M_NTD_CODE_PORT_IN_WORD M_NTD_CTL_CODE(35u)
/** (36) Write a 16-bit port (ComdNtdPortCtb, size 1): the card module's register write. */
#define M_NTD_CODE_PORT_OUT_WORD M_NTD_CTL_CODE(36u)
/** (43) The driver's timer interval (ComdNtdIntervalCtb). */
#define M_NTD_CODE_GET_INTERVAL M_NTD_CTL_CODE(43u)
/** (53) The free-running time count and its rate (ComdNtdTimeCountCtb). */
#define M_NTD_CODE_GET_TIME_COUNT M_NTD_CTL_CODE(53u)
/** (54) Complete no sooner than a number of microseconds later (ComdNtdDelayUSecCtb). */
#define M_NTD_CODE_DELAY_USEC M_NTD_CTL_CODE(54u)
/** (61) Register a resource in the system-wide registry (ComdNtdResourceCtb, dev_resources.h). */
#define M_NTD_CODE_REGISTER_RESOURCE M_NTD_CTL_CODE(61u)
/** (62) Delete a registration by id (ComdNtdResourceCtb). */
#define M_NTD_CODE_DELETE_RESOURCE M_NTD_CTL_CODE(62u)
/** (63) Look a resource up (ComdNtdResourceCtb). */
#define M_NTD_CODE_CHECK_RESOURCE M_NTD_CTL_CODE(63u)
/** (64) The registration at an index in the list of one type (ComdNtdResourceCtb). */
#define M_NTD_CODE_GET_LIST_RESOURCE M_NTD_CTL_CODE(64u)
/** (71) Read a byte of PCI configuration space (ComdNtdPciAccsCtb). */
#define M_NTD_CODE_READ_PCI_BYTE M_NTD_CTL_CODE(71u)
/** (72) Read a word of PCI configuration space (ComdNtdPciAccsCtb). */
#define M_NTD_CODE_READ_PCI_WORD M_NTD_CTL_CODE(72u)
/** (73) Read a 32-bit word of PCI configuration space (ComdNtdPciAccsCtb). */
#define M_NTD_CODE_READ_PCI_LONG M_NTD_CTL_CODE(73u)
/** (74) Write a byte of PCI configuration space (ComdNtdPciAccsCtb). */
#define M_NTD_CODE_WRITE_PCI_BYTE M_NTD_CTL_CODE(74u)
/** (75) Write a word of PCI configuration space (ComdNtdPciAccsCtb). */
#define M_NTD_CODE_WRITE_PCI_WORD M_NTD_CTL_CODE(75u)
/** (76) Write a 32-bit word of PCI configuration space (ComdNtdPciAccsCtb). */
#define M_NTD_CODE_WRITE_PCI_LONG M_NTD_CTL_CODE(76u)
/** (81) Map an I/O range by bus address (ComdNtdMapAddrCtb). */
#define M_NTD_CODE_MAP_IO_ADDR M_NTD_CTL_CODE(81u)
/** (82) Unmap an I/O range by its mapped address (ComdNtdMapAddrCtb). */
#define M_NTD_CODE_UNMAP_IO_ADDR M_NTD_CTL_CODE(82u)
/** (83) Map a memory range by bus address (ComdNtdMapAddrCtb). */
#define M_NTD_CODE_MAP_MEM_ADDR M_NTD_CTL_CODE(83u)
/** (84) Unmap a memory range by its mapped address (ComdNtdMapAddrCtb). */
#define M_NTD_CODE_UNMAP_MEM_ADDR M_NTD_CTL_CODE(84u)
/** @} */

QEL_DEV_STATIC_ASSERT(M_NTD_CODE_GET_VERSION == 0xC7252004u, "version code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_CREATE_TIMER == 0xC725202Cu, "create timer code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_SET_PORT_CLEAR_INTRPT == 0xC7252074u, "port clear code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_PORT_OUT_WORD == 0xC7252090u, "word port out code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_DELAY_USEC == 0xC72520D8u, "delay code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_GET_LIST_RESOURCE == 0xC7252100u, "list resource code");
QEL_DEV_STATIC_ASSERT(M_NTD_CODE_UNMAP_MEM_ADDR == 0xC7252150u, "unmap memory code");

/** Block of the version request (index 1); the card device answers it too. */
typedef struct NtdGetVerCtb {
  int32_t version; /**< bits 8-15 major, bits 0-7 minor; written by the device */
} NtdGetVerCtb;

QEL_DEV_STATIC_ASSERT(offsetof(NtdGetVerCtb, version) == 0, "NtdGetVerCtb.version");
QEL_DEV_STATIC_ASSERT(sizeof(NtdGetVerCtb) == 4, "NtdGetVerCtb size");

/* Control blocks: 32-bit little-endian words, sent and received in place.  Handles are stored
 * as their 32-bit values. */

/** Block of the timer commands (indices 11-17).  Create, close, start, stop and set clear it
 * before filling their fields; the meaning of mode, time and status is the driver's (the
 * kernel host: mode 0 one-shot, 1 periodic; time in milliseconds; status bit 0 running, bit 1
 * expired). */
typedef struct ComdNtdTimerCtb {
  int32_t id;           /**< timer id: returned by create, given to every later command */
  int32_t mode;         /**< timer mode, given at creation */
  int32_t time;         /**< timer time, given at creation and by set */
  int32_t runFlg;       /**< not filled and not read by the client */
  int32_t status;       /**< timer status, returned by get status */
  uint32_t count;       /**< expirations counted, returned by get status */
  uint32_t eventHandle; /**< Win32 handle of the event the driver signals, given at creation */
} ComdNtdTimerCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, id) == 0, "ComdNtdTimerCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, mode) == 4, "ComdNtdTimerCtb.mode");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, time) == 8, "ComdNtdTimerCtb.time");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, runFlg) == 12, "ComdNtdTimerCtb.runFlg");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, status) == 16, "ComdNtdTimerCtb.status");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, count) == 20, "ComdNtdTimerCtb.count");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimerCtb, eventHandle) == 24, "ComdNtdTimerCtb.eventHandle");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdTimerCtb) == 28, "ComdNtdTimerCtb size");

/** Block of the interrupt object commands (indices 21-29): the object's id and one view of
 * para, by command.  Create, close, enable, disable and the three set commands clear the block
 * first; the meaning of the settings and the status is the driver's (the kernel host: bus type
 * 0 internal, 1 ISA; status bit 0 an interrupt occurred). */
typedef struct ComdNtdIntrptCtb {
  int32_t id; /**< interrupt object id: returned by create, given to every later command */
  /** The command's words, read according to the command. */
  union {
    /** Create: what the object listens to and whom it tells. */
    struct {
      int32_t busType;      /**< bus kind */
      int32_t busNo;        /**< bus number */
      int32_t irqNo;        /**< interrupt line */
      uint32_t eventHandle; /**< Win32 handle of the event the driver signals */
    } createPara;
    /** Get status: what the driver reports. */
    struct {
      int32_t enabled; /**< never read by the client */
      int32_t status;  /**< status word */
      uint32_t count;  /**< interrupts counted */
    } statusPara;
    /** Set port mask: the port test. */
    struct {
      int32_t port;   /**< port read by the test */
      int32_t xorVal; /**< exclusive-or value applied to it */
      int32_t andVal; /**< and value applied next */
      int32_t chkVal; /**< the value the result is compared with */
    } maskPara;
    /** Set port clear: the action that clears the interrupt. */
    struct {
      int32_t inPort;  /**< port read */
      int32_t xorVal;  /**< exclusive-or value applied to it */
      int32_t andVal;  /**< and value applied next */
      int32_t orVal;   /**< or value applied last */
      int32_t outPort; /**< port the result is written to */
    } clearPara;
    /** Set count mask. */
    struct {
      int32_t countMask; /**< the count mask */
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

/** Block of the port commands (indices 31-36); each command writes only the fields it sends. */
typedef struct ComdNtdPortCtb {
  uint32_t port;   /**< I/O port address */
  int32_t size;    /**< transfer size, passed unchanged; 1 for one 16-bit register */
  uint32_t outdat; /**< value to write, sent by the out commands */
  uint32_t indat;  /**< value read, returned by the in commands (sent as 0) */
  uint32_t xorval; /**< exclusive-or value of the mask command */
  uint32_t andval; /**< and value of the mask command */
  uint32_t orval;  /**< or value of the mask command */
} ComdNtdPortCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, port) == 0, "ComdNtdPortCtb.port");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, size) == 4, "ComdNtdPortCtb.size");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, outdat) == 8, "ComdNtdPortCtb.outdat");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, indat) == 12, "ComdNtdPortCtb.indat");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, xorval) == 16, "ComdNtdPortCtb.xorval");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, andval) == 20, "ComdNtdPortCtb.andval");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPortCtb, orval) == 24, "ComdNtdPortCtb.orval");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdPortCtb) == 28, "ComdNtdPortCtb size");

/** Block of the resource commands (indices 61-64), the system-wide registry of
 * dev_resources.h. */
typedef struct ComdNtdResourceCtb {
  int32_t id;    /**< registration id: sent 0 and returned by register, given to delete; 0 is
                      never valid */
  int32_t type;  /**< resource type (M_RES_..., or a card type for its card numbers) */
  int32_t data;  /**< resource value: a card type, a card number, a base port or a line */
  int32_t size;  /**< extent from data, M_RES_SINGLE for a single value */
  int32_t share; /**< non-zero: may coexist with other shared registrations (M_RES_SHARED) */
  int32_t cnt;   /**< written by the driver; the result of every resource command, negative
                      for a refusal */
  int32_t index; /**< position in the list of one type, for the list command */
} ComdNtdResourceCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, id) == 0, "ComdNtdResourceCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, type) == 4, "ComdNtdResourceCtb.type");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, data) == 8, "ComdNtdResourceCtb.data");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, size) == 12, "ComdNtdResourceCtb.size");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, share) == 16, "ComdNtdResourceCtb.share");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, cnt) == 20, "ComdNtdResourceCtb.cnt");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdResourceCtb, index) == 24, "ComdNtdResourceCtb.index");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdResourceCtb) == 28, "ComdNtdResourceCtb size");

/** Block of the PCI configuration commands (indices 71-76); byte, word and long differ only
 * in their code. */
typedef struct ComdNtdPciAccsCtb {
  int32_t bus;     /**< PCI bus number */
  int32_t devFunc; /**< device and function number as one value, packed as the driver wants */
  int32_t offset;  /**< register offset in the configuration space */
  uint32_t data;   /**< value written, or value read (returned) */
} ComdNtdPciAccsCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPciAccsCtb, bus) == 0, "ComdNtdPciAccsCtb.bus");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPciAccsCtb, devFunc) == 4, "ComdNtdPciAccsCtb.devFunc");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPciAccsCtb, offset) == 8, "ComdNtdPciAccsCtb.offset");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdPciAccsCtb, data) == 12, "ComdNtdPciAccsCtb.data");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdPciAccsCtb) == 16, "ComdNtdPciAccsCtb size");

/** Block of the mapping commands (indices 81-84). */
typedef struct ComdNtdMapAddrCtb {
  int32_t busType;     /**< bus kind */
  int32_t busNo;       /**< bus number */
  uint32_t addr;       /**< bus address of the range */
  int32_t size;        /**< length of the range */
  uint32_t mappedAddr; /**< where the range is reachable: returned by map, given back to unmap */
} ComdNtdMapAddrCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdMapAddrCtb, busType) == 0, "ComdNtdMapAddrCtb.busType");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdMapAddrCtb, busNo) == 4, "ComdNtdMapAddrCtb.busNo");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdMapAddrCtb, addr) == 8, "ComdNtdMapAddrCtb.addr");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdMapAddrCtb, size) == 12, "ComdNtdMapAddrCtb.size");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdMapAddrCtb, mappedAddr) == 16,
                      "ComdNtdMapAddrCtb.mappedAddr");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdMapAddrCtb) == 20, "ComdNtdMapAddrCtb size");

/** Block of the interval request (index 43). */
typedef struct ComdNtdIntervalCtb {
  int32_t id;       /**< not used by the get command */
  int32_t interval; /**< the driver's timer interval, returned (the kernel host: milliseconds) */
} ComdNtdIntervalCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntervalCtb, id) == 0, "ComdNtdIntervalCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdIntervalCtb, interval) == 4, "ComdNtdIntervalCtb.interval");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdIntervalCtb) == 8, "ComdNtdIntervalCtb size");

/** Block of the time count request (index 53), read by the kit's timer counter. */
typedef struct ComdNtdTimeCountCtb {
  uint32_t count; /**< free-running 32-bit time count, returned */
  uint32_t freq;  /**< its rate in counts per second, returned (the kernel host: 10 MHz) */
} ComdNtdTimeCountCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimeCountCtb, count) == 0, "ComdNtdTimeCountCtb.count");
QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdTimeCountCtb, freq) == 4, "ComdNtdTimeCountCtb.freq");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdTimeCountCtb) == 8, "ComdNtdTimeCountCtb size");

/** Block of the delay request (index 54): the request completes no sooner than uSec
 * microseconds later; the card module settles the card with it. */
typedef struct ComdNtdDelayUSecCtb {
  uint32_t uSec; /**< delay in microseconds */
} ComdNtdDelayUSecCtb;

QEL_DEV_STATIC_ASSERT(offsetof(ComdNtdDelayUSecCtb, uSec) == 0, "ComdNtdDelayUSecCtb.uSec");
QEL_DEV_STATIC_ASSERT(sizeof(ComdNtdDelayUSecCtb) == 4, "ComdNtdDelayUSecCtb size");

#endif
