// protocol.h - the control codes and blocks the kernel host understands.
//
// Three devices: the NT command driver "PXNDRV" (codes 0xC7252000 + 4 x index, the block is
// input and output), the Windows 95 command driver "PXVDRV.VXD" (the code is the index, the
// block travels as the output buffer only) and the card device "KQ7420" (NT-style codes with
// blocks of its own).  Every field is a 32-bit little-endian word.
#ifndef QELK_PROTOCOL_H
#define QELK_PROTOCOL_H

#include <cstddef>
#include <cstdint>

namespace qelk {

// Device names served.
inline constexpr const char kNtdName[] = "PXNDRV";
inline constexpr const char kVxdName[] = "PXVDRV.VXD";
inline constexpr const char kCardDevName[] = "KQ7420";

// Win32 error codes answered (qelw32.h has most; these are the ones it lacks).
inline constexpr uint32_t kErrInvalidFunction = 1;  // unknown control code

// NT control code of a command index.
constexpr uint32_t ntdCode(uint32_t index) { return 0xC7252000u + 4u * index; }

// Command indices shared by both command sets (the code differs, see ntdCode).
enum : uint32_t {
  kIdxVersion = 1,
  kIdxCreateTimer = 11,
  kIdxCloseTimer = 12,
  kIdxStartTimer = 13,
  kIdxStopTimer = 14,
  kIdxSetTimer = 15,
  kIdxGetStatusTimer = 16,
  kIdxResetStatusTimer = 17,
  kIdxCreateIntrpt = 21,
  kIdxCloseIntrpt = 22,
  kIdxEnableIntrpt = 23,
  kIdxDisableIntrpt = 24,
  kIdxGetStatusIntrpt = 25,
  kIdxResetStatusIntrpt = 26,
  kIdxSetPortMaskIntrpt = 27,
  kIdxPortIn = 31,
  kIdxPortOut = 32,
  kIdxGetInterval = 43,
  kIdxGetTimeCount = 53,
  kIdxRegisterResource = 61,
  kIdxDeleteResource = 62,
  kIdxCheckResource = 63,
  kIdxGetListResource = 64,
};

// NT-only indices.
enum : uint32_t {
  kNtdIdxSetCountMaskIntrpt = 28,
  kNtdIdxSetPortClearIntrpt = 29,
  kNtdIdxPortOutIn = 33,
  kNtdIdxPortMask = 34,
  kNtdIdxPortInWord = 35,
  kNtdIdxPortOutWord = 36,
  kNtdIdxDelayUSec = 54,
  kNtdIdxReadPciByte = 71,
  kNtdIdxReadPciWord = 72,
  kNtdIdxReadPciLong = 73,
  kNtdIdxWritePciByte = 74,
  kNtdIdxWritePciWord = 75,
  kNtdIdxWritePciLong = 76,
  kNtdIdxMapIoAddr = 81,
  kNtdIdxUnmapIoAddr = 82,
  kNtdIdxMapMemAddr = 83,
  kNtdIdxUnmapMemAddr = 84,
};

// Windows 95-only indices (port clear and count mask swap places with the NT set).
enum : uint32_t {
  kVxdIdxSetPortClearIntrpt = 28,
  kVxdIdxSetCountMaskIntrpt = 29,
  kVxdIdxMapMemory = 35,
  kVxdIdxUnmapMemory = 36,
  kVxdIdxBeginInterval = 41,
  kVxdIdxEndInterval = 42,
  kVxdIdxGetTimeSlice = 51,
  kVxdIdxSetTimeSlice = 52,
};

// Card device codes.
enum : uint32_t {
  kCardVersion = 0xC7252004u,
  kCardCreateIntrpt = 0xC7252054u,
  kCardCloseIntrpt = 0xC7252058u,
  kCardEnableIntrpt = 0xC725205Cu,
  kCardDisableIntrpt = 0xC7252060u,
  kCardGetStatusIntrpt = 0xC7252064u,
  kCardSetCountMaskIntrpt = 0xC7252068u,
  kCardSetWorkData = 0xC725206Cu,
  kCardGetWorkData = 0xC7252070u,
  kCardOpenCard = 0xC7252194u,
  kCardCloseCard = 0xC7252198u,
  kCardReadAin = 0xC72521BCu,
  kCardWriteControl = 0xC72521C0u,
};

// Resource types the kit registers (the registry itself accepts any type).
inline constexpr int32_t kResCardType = static_cast<int32_t>(0xF701);
inline constexpr int32_t kResPortRange = static_cast<int32_t>(0xF702);
inline constexpr int32_t kResIrq = static_cast<int32_t>(0xF703);

// Resource command results (cnt): callers look at the sign only.
inline constexpr int32_t kResOk = 0;
inline constexpr int32_t kResConflict = -1;  // an overlapping registration refuses it
inline constexpr int32_t kResNotFound = -2;  // no such id, or past the end of a list
inline constexpr int32_t kResDenied = -3;    // the registration belongs to another process
inline constexpr int32_t kResFull = -4;      // registry or id space exhausted

// Timer modes and status bits.
inline constexpr int32_t kTimerOneShot = 0;
inline constexpr int32_t kTimerPeriodic = 1;
inline constexpr int32_t kTimerStsRunning = 0x1;
inline constexpr int32_t kTimerStsExpired = 0x2;

// Interrupt object status bits and bus kinds.
inline constexpr int32_t kIntrStsOccurred = 0x1;
inline constexpr int32_t kBusInternal = 0;
inline constexpr int32_t kBusIsa = 1;

// Card device limits.
inline constexpr int32_t kMaxCardNo = 16;
inline constexpr int32_t kNoIrq = -1;
inline constexpr uint32_t kMaxReadSamples = 1024;
inline constexpr uint32_t kWorkWords = 8;

struct VersionCtb {
  int32_t version;
};
static_assert(sizeof(VersionCtb) == 4);

struct NtdTimerCtb {
  int32_t id;
  int32_t mode;
  int32_t time;  // milliseconds
  int32_t runFlg;
  int32_t status;
  uint32_t count;
  uint32_t eventHandle;
};
static_assert(sizeof(NtdTimerCtb) == 28);
static_assert(offsetof(NtdTimerCtb, status) == 16 && offsetof(NtdTimerCtb, eventHandle) == 24);

struct NtdIntrptCtb {
  int32_t id;
  int32_t para[5];  // createPara, statusPara, maskPara, clearPara or countMaskPara
};
static_assert(sizeof(NtdIntrptCtb) == 24);
// Offsets (in words of para) of the views of NtdIntrptCtb.
enum : int {
  kCreateBusType = 0, kCreateBusNo = 1, kCreateIrqNo = 2, kCreateEvent = 3,
  kStatusEnabled = 0, kStatusStatus = 1, kStatusCount = 2,
  kMaskPort = 0, kMaskXor = 1, kMaskAnd = 2, kMaskChk = 3,
  kClearInPort = 0, kClearXor = 1, kClearAnd = 2, kClearOr = 3, kClearOutPort = 4,
  kCountMask = 0,
};

struct NtdPortCtb {
  uint32_t port;
  int32_t size;
  uint32_t outdat;
  uint32_t indat;
  uint32_t xorval;
  uint32_t andval;
  uint32_t orval;
};
static_assert(sizeof(NtdPortCtb) == 28);
static_assert(offsetof(NtdPortCtb, indat) == 12 && offsetof(NtdPortCtb, orval) == 24);

struct ResourceCtb {
  int32_t id;
  int32_t type;
  int32_t data;
  int32_t size;
  int32_t share;
  int32_t cnt;
  int32_t index;
};
static_assert(sizeof(ResourceCtb) == 28);
static_assert(offsetof(ResourceCtb, cnt) == 20 && offsetof(ResourceCtb, index) == 24);

struct NtdPciCtb {
  int32_t bus;
  int32_t devFunc;
  int32_t offset;
  uint32_t data;
};
static_assert(sizeof(NtdPciCtb) == 16);

struct NtdMapCtb {
  int32_t busType;
  int32_t busNo;
  uint32_t addr;
  int32_t size;
  uint32_t mappedAddr;
};
static_assert(sizeof(NtdMapCtb) == 20);

struct IntervalCtb {
  int32_t id;
  int32_t interval;  // milliseconds
};
static_assert(sizeof(IntervalCtb) == 8);

struct TimeCountCtb {
  uint32_t count;
  uint32_t freq;
};
static_assert(sizeof(TimeCountCtb) == 8);

struct DelayCtb {
  uint32_t uSec;
};
static_assert(sizeof(DelayCtb) == 4);

struct VxdTimerCtb {
  int32_t id;
  int32_t mode;
  int32_t time;
  int32_t runFlag;
  int32_t status;
  uint32_t count;
  uint32_t eventHandle;
  uint32_t eventVxdHandle;
};
static_assert(sizeof(VxdTimerCtb) == 32);
static_assert(offsetof(VxdTimerCtb, eventVxdHandle) == 28);

struct VxdIntrptCtb {
  int32_t id;
  int32_t irqNo;
  int32_t enableFlag;
  int32_t status;
  uint32_t count;
  uint32_t eventHandle;
  uint32_t eventVxdHandle;
};
static_assert(sizeof(VxdIntrptCtb) == 28);
static_assert(offsetof(VxdIntrptCtb, count) == 16 && offsetof(VxdIntrptCtb, eventVxdHandle) == 24);

struct VxdIntrptCtb2 {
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
};
static_assert(sizeof(VxdIntrptCtb2) == 44);
static_assert(offsetof(VxdIntrptCtb2, countMask) == 20 && offsetof(VxdIntrptCtb2, clearPortOut) == 40);

struct VxdPortCtb {
  int32_t port;
  int32_t size;
  uint32_t data;
};
static_assert(sizeof(VxdPortCtb) == 12);

struct VxdMemMapCtb {
  int32_t id;
  uint32_t phsAddr;
  int32_t phsSize;
  uint32_t mappedAddr;
};
static_assert(sizeof(VxdMemMapCtb) == 16);

struct TimeSliceCtb {
  int32_t time;
};
static_assert(sizeof(TimeSliceCtb) == 4);

// Card device blocks.
struct CardOpenCtb {
  int32_t cardNo;
  int32_t irqNo;  // kNoIrq for none
  uint32_t port;
};
static_assert(sizeof(CardOpenCtb) == 12);

struct CardIntrCtb {
  int32_t id;  // card number; create interrupt: card number
  uint32_t word1;  // create: event handle; enable: value; count mask; work index
  uint32_t word2;  // create: port; status: status; work: value
  uint32_t word3;  // status: count
};
static_assert(sizeof(CardIntrCtb) == 16);

struct CardReadCtb {
  int32_t cardNo;
  int32_t max;
  int32_t got;
};
static_assert(sizeof(CardReadCtb) == 12);
inline constexpr uint32_t kCardReadOutMax = sizeof(CardReadCtb) + 2 * kMaxReadSamples;
static_assert(kCardReadOutMax == 2060);

struct CardControlCtb {
  int32_t cardNo;
  uint32_t oldCtl;
  uint32_t newCtl;
  uint32_t settle;  // microseconds
};
static_assert(sizeof(CardControlCtb) == 16);

}  // namespace qelk

#endif
