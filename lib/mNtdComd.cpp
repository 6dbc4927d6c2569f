// The NT command set: one function per command of "PXNDRV", each one request on the channel.
#include "mNtdComd.h"

#include "sNtd.h"

namespace {

// Sends ctb as input and output over the channel; null channels and records fail as requests.
template <class Ctb>
int call(const NtdInfo* ch, uint32_t code, Ctb& ctb) {
  // One block is both request and reply, so the driver may overwrite the fields sent. Callers read
  // results from it after S_NTD_OK and not before.
  return CallNtdControl(ch != nullptr ? ch->hNtd : nullptr, code, &ctb, sizeof ctb);
}

// Control blocks carry handles as 32-bit numbers. Windows handles have 32 significant bits even in
// 64-bit processes, so the cut keeps the handle's value.
uint32_t handleValue(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// Timer commands that take only an id.
int timerById(NtdInfo* vH, uint32_t code, int id, int failure) {
  // A refused handle returns the check's own code, while a failed request returns the code passed
  // in as failure. That lets closing report M_ERR_CLOSE and the other commands M_ERR_FAIL.
  if (const int rc = _mObjCheck(vH, M_MARK_NTD); rc != M_OK) return rc;
  ComdNtdTimerCtb ctb{};
  ctb.id = id;
  return call(vH, code, ctb) == S_NTD_OK ? M_OK : failure;
}

// Interrupt commands that take only an id.
int intrptById(NtdInfo* vH, uint32_t code, int id, int failure) {
  // Works as timerById does, but with the interrupt block, whose layout and size differ from the
  // timer's.
  if (const int rc = _mObjCheck(vH, M_MARK_NTD); rc != M_OK) return rc;
  ComdNtdIntrptCtb ctb{};
  ctb.id = id;
  return call(vH, code, ctb) == S_NTD_OK ? M_OK : failure;
}

// The command code selects the access width; the block has no width field. The handle is not
// checked, and *data_ keeps its old value when the request fails.
int pciRead(NtdInfo* hNtd, uint32_t code, int bus, int devFunc, int addr, unsigned* data_) {
  ComdNtdPciAccsCtb ctb{};
  ctb.bus = bus;
  ctb.devFunc = devFunc;
  ctb.offset = addr;
  if (call(hNtd, code, ctb) != S_NTD_OK) return M_ERR_FAIL;
  *data_ = ctb.data;
  return M_OK;
}

// Takes the width from the command code as pciRead does, and passes data on without masking it to
// that width.
int pciWrite(NtdInfo* hNtd, uint32_t code, int bus, int devFunc, int addr, unsigned data) {
  ComdNtdPciAccsCtb ctb{};
  ctb.bus = bus;
  ctb.devFunc = devFunc;
  ctb.offset = addr;
  ctb.data = data;
  return call(hNtd, code, ctb) == S_NTD_OK ? M_OK : M_ERR_FAIL;
}

// I/O and memory mapping share this block and differ in the command code. The mapped address comes
// back as an unsigned value in the same block.
int mapAddr(NtdInfo* hNtd, uint32_t code, int busType, int busNo, unsigned addr, int size,
            unsigned* mappedAddr_) {
  ComdNtdMapAddrCtb ctb{};
  ctb.busType = busType;
  ctb.busNo = busNo;
  ctb.addr = addr;
  ctb.size = size;
  if (call(hNtd, code, ctb) != S_NTD_OK) return M_ERR_FAIL;
  *mappedAddr_ = ctb.mappedAddr;
  return M_OK;
}

// The request carries the mapped address alone; bus, original address and size go out as zero.
int unmapAddr(NtdInfo* hNtd, uint32_t code, unsigned mappedAddr) {
  ComdNtdMapAddrCtb ctb{};
  ctb.mappedAddr = mappedAddr;
  return call(hNtd, code, ctb) == S_NTD_OK ? M_OK : M_ERR_FAIL;
}

// Neither port nor size is validated here; both go to the driver as given.
int portIn(NtdInfo* hNtd, uint32_t code, unsigned port, int size, unsigned* data_) {
  ComdNtdPortCtb ctb{};
  ctb.port = port;
  ctb.size = size;
  ctb.indat = 0;
  if (call(hNtd, code, ctb) != S_NTD_OK) return M_ERR_FAIL;
  *data_ = ctb.indat;
  return M_OK;
}

// Mirrors portIn with the value in outdat. The driver's reply is used for nothing but success or
// failure.
int portOut(NtdInfo* hNtd, uint32_t code, unsigned port, int size, unsigned data) {
  ComdNtdPortCtb ctb{};
  ctb.port = port;
  ctb.size = size;
  ctb.outdat = data;
  return call(hNtd, code, ctb) == S_NTD_OK ? M_OK : M_ERR_FAIL;
}

// Version rule of the NT command driver: major 2, minor 2 or more; bits 16-31 ignored.
bool versionAccepted(int ver) {
  // The major number must match exactly while the minor is a lower bound: 2.2 and 2.7 pass, 2.1
  // fails on the minor and 3.0 on the major.
  return M_NTD_VERSION_MAJOR(ver) == M_NTD_COMD_VERSION_MAJOR &&
         M_NTD_VERSION_MINOR(ver) >= M_NTD_COMD_VERSION_MINOR_MIN;
}

}  // namespace

extern "C" {

// Opens the channel in the caller's record, then asks for the version, since that request needs an
// open channel. Success leaves the channel open for the caller to end with mEndNtd.
int mInitNtdComd(NtdInfo* hNtd) {
  if (mInitNtd(M_NTD_COMD_DEVICE, hNtd) != M_OK) return M_ERR_FAIL;
  int ver = 0;
  if (mNtdGetVersion(hNtd, &ver) != M_OK) {
    // The channel is already open here, so it must be ended before reporting failure or its handle
    // would leak.
    mEndNtd(hNtd);
    return M_ERR_FAIL;
  }
  if (!versionAccepted(ver)) {
    // A separate code tells the caller that the driver answered but its version does not suit,
    // unlike a driver that could not be reached.
    mEndNtd(hNtd);
    return M_ERR_KERNEL_VERSION;
  }
  return M_OK;
}

// Follows the steps of mInitNtdComd on a heap record, which the caller later releases with
// mDeleteNtd. *hNtd_ is written after the version has been accepted.
int mCreateNtdComd(NtdInfo** hNtd_) {
  NtdInfo* ch = nullptr;
  // Running out of memory and failing to open the device both end as M_ERR_FAIL here.
  if (mCreateNtd(M_NTD_COMD_DEVICE, &ch) != M_OK) return M_ERR_FAIL;
  int ver = 0;
  if (mNtdGetVersion(ch, &ver) != M_OK) {
    // Deleting rather than ending is needed, because the record itself came from the heap.
    mDeleteNtd(ch);
    return M_ERR_FAIL;
  }
  if (!versionAccepted(ver)) {
    mDeleteNtd(ch);
    return M_ERR_KERNEL_VERSION;
  }
  *hNtd_ = ch;
  return M_OK;
}

// ---- timers

int mNtdComdCreateTimer(NtdInfo* vH, int mode, int time, EventInfo* hEvent, int* id_) {
  if (const int rc = _mObjCheck(vH, M_MARK_NTD); rc != M_OK) return rc;
  // Tested before hEvent is dereferenced below. The event's mark is not examined, so the caller
  // must pass an initialised event.
  if (hEvent == nullptr) return M_ERR_NULL_HANDLE;
  ComdNtdTimerCtb ctb{};
  ctb.mode = mode;
  ctb.time = time;
  // The driver receives the handle's number; the event record remains the caller's.
  ctb.eventHandle = handleValue(hEvent->hEvent);
  // Creation reports M_ERR_OPEN where most timer commands use M_ERR_FAIL, and *id_ is then left
  // untouched.
  if (call(vH, M_NTD_CODE_CREATE_TIMER, ctb) != S_NTD_OK) return M_ERR_OPEN;
  *id_ = ctb.id;
  return M_OK;
}

// Takes the id that mNtdComdCreateTimer handed out. Failure is M_ERR_CLOSE.
int mNtdComdCloseTimer(NtdInfo* vH, int id) {
  return timerById(vH, M_NTD_CODE_CLOSE_TIMER, id, M_ERR_CLOSE);
}

int mNtdComdStartTimer(NtdInfo* vH, int id) {
  return timerById(vH, M_NTD_CODE_START_TIMER, id, M_ERR_FAIL);
}

int mNtdComdStopTimer(NtdInfo* vH, int id) {
  return timerById(vH, M_NTD_CODE_STOP_TIMER, id, M_ERR_FAIL);
}

// Sends the new time with the id. Mode and event go out as zero, so this command cannot be used to
// change them.
int mNtdComdSetTimer(NtdInfo* vH, int id, int time) {
  if (const int rc = _mObjCheck(vH, M_MARK_NTD); rc != M_OK) return rc;
  ComdNtdTimerCtb ctb{};
  ctb.id = id;
  ctb.time = time;
  return call(vH, M_NTD_CODE_SET_TIMER, ctb) == S_NTD_OK ? M_OK : M_ERR_FAIL;
}

// Status and count come from one reply, so they belong to the same request; neither is written on
// failure.
int mNtdComdGetStatusTimer(NtdInfo* vH, int id, int* status_, unsigned int* count_) {
  if (const int rc = _mObjCheck(vH, M_MARK_NTD); rc != M_OK) return rc;
  ComdNtdTimerCtb ctb{};
  ctb.id = id;
  if (call(vH, M_NTD_CODE_GET_STATUS_TIMER, ctb) != S_NTD_OK) return M_ERR_FAIL;
  *status_ = ctb.status;
  *count_ = ctb.count;
  return M_OK;
}

int mNtdComdResetStatusTimer(NtdInfo* vH, int id) {
  return timerById(vH, M_NTD_CODE_RESET_STATUS_TIMER, id, M_ERR_FAIL);
}

// ---- interrupt objects

int mNtdComdCreateIntrpt(NtdInfo* vH, int busType, int busNo, int irqNo, EventInfo* hEvent,
                         int* id_) {
  if (const int rc = _mObjCheck(vH, M_MARK_NTD); rc != M_OK) return rc;
  if (hEvent == nullptr) return M_ERR_NULL_HANDLE;
  ComdNtdIntrptCtb ctb{};
  // Interrupt commands keep their arguments in separate members of para. Creation fills
  // createPara, and the new id comes back outside para.
  ctb.para.createPara.busType = busType;
  ctb.para.createPara.busNo = busNo;
  ctb.para.createPara.irqNo = irqNo;
  ctb.para.createPara.eventHandle = handleValue(hEvent->hEvent);
  if (call(vH, M_NTD_CODE_CREATE_INTRPT, ctb) != S_NTD_OK) return M_ERR_OPEN;
  *id_ = ctb.id;
  return M_OK;
}

// Failure is M_ERR_CLOSE, as for timers; the event given at creation is not closed here.
int mNtdComdCloseIntrpt(NtdInfo* vH, int id) {
  return intrptById(vH, M_NTD_CODE_CLOSE_INTRPT, id, M_ERR_CLOSE);
}

int mNtdComdEnableIntrpt(NtdInfo* vH, int id) {
  return intrptById(vH, M_NTD_CODE_ENABLE_INTRPT, id, M_ERR_FAIL);
}

int mNtdComdDisableIntrpt(NtdInfo* vH, int id) {
  return intrptById(vH, M_NTD_CODE_DISABLE_INTRPT, id, M_ERR_FAIL);
}

int mNtdComdGetStatusIntrpt(NtdInfo* vH, int id, int* status_, unsigned int* count_) {
  if (const int rc = _mObjCheck(vH, M_MARK_NTD); rc != M_OK) return rc;
  ComdNtdIntrptCtb ctb{};
  ctb.id = id;
  // The reply is read from statusPara, not from the member that creation fills, so the command
  // code and the member must stay paired.
  if (call(vH, M_NTD_CODE_GET_STATUS_INTRPT, ctb) != S_NTD_OK) return M_ERR_FAIL;
  *status_ = ctb.para.statusPara.status;
  *count_ = ctb.para.statusPara.count;
  return M_OK;
}

int mNtdComdResetStatusIntrpt(NtdInfo* vH, int id) {
  return intrptById(vH, M_NTD_CODE_RESET_STATUS_INTRPT, id, M_ERR_FAIL);
}

int mNtdComdSetPortMaskIntrpt(NtdInfo* vH, int id, unsigned port, unsigned xorVal,
                              unsigned andVal, unsigned chkVal) {
  if (const int rc = _mObjCheck(vH, M_MARK_NTD); rc != M_OK) return rc;
  ComdNtdIntrptCtb ctb{};
  ctb.id = id;
  // The block holds signed 32-bit fields. The casts keep the bit pattern, so a mask of 0xFFFFFFFF
  // is stored as -1.
  ctb.para.maskPara.port = static_cast<int32_t>(port);
  ctb.para.maskPara.xorVal = static_cast<int32_t>(xorVal);
  ctb.para.maskPara.andVal = static_cast<int32_t>(andVal);
  ctb.para.maskPara.chkVal = static_cast<int32_t>(chkVal);
  return call(vH, M_NTD_CODE_SET_PORT_MASK_INTRPT, ctb) == S_NTD_OK ? M_OK : M_ERR_FAIL;
}

int mNtdComdSetCountMaskIntrpt(NtdInfo* vH, int id, unsigned cnt) {
  if (const int rc = _mObjCheck(vH, M_MARK_NTD); rc != M_OK) return rc;
  ComdNtdIntrptCtb ctb{};
  ctb.id = id;
  // The count goes into its own para member with its bits unchanged, even when the top bit is set.
  ctb.para.countMaskPara.countMask = static_cast<int32_t>(cnt);
  return call(vH, M_NTD_CODE_SET_COUNT_MASK_INTRPT, ctb) == S_NTD_OK ? M_OK : M_ERR_FAIL;
}

// Sends both ports and the three masks in one request. Nothing is read or written on the ports by
// this function itself.
int mNtdComdSetPortClearIntrpt(NtdInfo* vH, int id, unsigned inPort, unsigned xorVal,
                               unsigned andVal, unsigned orVal, unsigned outPort) {
  if (const int rc = _mObjCheck(vH, M_MARK_NTD); rc != M_OK) return rc;
  ComdNtdIntrptCtb ctb{};
  ctb.id = id;
  ctb.para.clearPara.inPort = static_cast<int32_t>(inPort);
  ctb.para.clearPara.xorVal = static_cast<int32_t>(xorVal);
  ctb.para.clearPara.andVal = static_cast<int32_t>(andVal);
  ctb.para.clearPara.orVal = static_cast<int32_t>(orVal);
  ctb.para.clearPara.outPort = static_cast<int32_t>(outPort);
  return call(vH, M_NTD_CODE_SET_PORT_CLEAR_INTRPT, ctb) == S_NTD_OK ? M_OK : M_ERR_FAIL;
}

// ---- ports
// No handle check here, by the kit's rule for port commands: the caller passes an open
// channel.  A null or ended channel reaches the request, which fails (M_ERR_FAIL).

int mNtdComdPortIn(NtdInfo* hNtd, unsigned port, int size, unsigned* data_) {
  // Passes size through unexamined; portIn writes *data_ on success.
  return portIn(hNtd, M_NTD_CODE_PORT_IN, port, size, data_);
}

int mNtdComdPortOut(NtdInfo* hNtd, unsigned port, int size, unsigned data) {
  return portOut(hNtd, M_NTD_CODE_PORT_OUT, port, size, data);
}

// Output and input travel in one request, so a single result covers both. On failure *indat_ is
// untouched, which does not show whether the output took place.
int mNtdComdPortOutIn(NtdInfo* hNtd, unsigned port, int size, unsigned outdat, unsigned* indat_) {
  ComdNtdPortCtb ctb{};
  ctb.port = port;
  ctb.size = size;
  ctb.outdat = outdat;
  if (call(hNtd, M_NTD_CODE_PORT_OUT_IN, ctb) != S_NTD_OK) return M_ERR_FAIL;
  *indat_ = ctb.indat;
  return M_OK;
}

// The three masks are handed to the driver in one request instead of a read and a write from here.
// No resulting port value is returned.
int mNtdComdPortMask(NtdInfo* hNtd, unsigned port, int size, unsigned xorval, unsigned andval,
                     unsigned orval) {
  ComdNtdPortCtb ctb{};
  ctb.port = port;
  ctb.size = size;
  ctb.xorval = xorval;
  ctb.andval = andval;
  ctb.orval = orval;
  return call(hNtd, M_NTD_CODE_PORT_MASK, ctb) == S_NTD_OK ? M_OK : M_ERR_FAIL;
}

// Differs from mNtdComdPortIn in the command code alone; size keeps whatever meaning the driver
// gives it for that code.
int mNtdComdPortInWord(NtdInfo* hNtd, unsigned port, int size, unsigned* data_) {
  return portIn(hNtd, M_NTD_CODE_PORT_IN_WORD, port, size, data_);
}

// Shares portOut with mNtdComdPortOut, so a change to that helper affects both commands.
int mNtdComdPortOutWord(NtdInfo* hNtd, unsigned port, int size, unsigned data) {
  return portOut(hNtd, M_NTD_CODE_PORT_OUT_WORD, port, size, data);
}

// ---- resource registry
// No handle check here, by the kit's rule for resource commands: the caller passes an open
// channel.  A null or ended channel reaches the request, which fails (M_ERR_FAIL).

int mNtdComdRegisterResource(NtdInfo* hNtd, int type, int data, int size, int share, int* id_) {
  ComdNtdResourceCtb ctb{};
  ctb.id = 0;
  ctb.type = type;
  ctb.data = data;
  ctb.size = size;
  ctb.share = share;
  if (call(hNtd, M_NTD_CODE_REGISTER_RESOURCE, ctb) != S_NTD_OK) return M_ERR_FAIL;
  if (ctb.id == 0) return M_ERR_FAIL;  // 0 is never a registration
  *id_ = ctb.id;
  // Success returns the driver's cnt instead of M_OK, so callers must not test this result by
  // comparing it with M_OK. The other resource commands do the same.
  return ctb.cnt;
}

// Takes the id from mNtdComdRegisterResource; type, data and size are sent as zero.
int mNtdComdDeleteResource(NtdInfo* hNtd, int id) {
  ComdNtdResourceCtb ctb{};
  ctb.id = id;
  if (call(hNtd, M_NTD_CODE_DELETE_RESOURCE, ctb) != S_NTD_OK) return M_ERR_FAIL;
  return ctb.cnt;
}

// Sends the description without share. Unlike registration, an id of 0 is not treated as failure
// and is stored in *id_ as it came.
int mNtdComdCheckResource(NtdInfo* hNtd, int type, int data, int size, int* id_) {
  ComdNtdResourceCtb ctb{};
  ctb.type = type;
  ctb.data = data;
  ctb.size = size;
  if (call(hNtd, M_NTD_CODE_CHECK_RESOURCE, ctb) != S_NTD_OK) return M_ERR_FAIL;
  *id_ = ctb.id;
  return ctb.cnt;
}

// Picks one entry by type and index, so a caller walks the list with repeated calls. The index is
// not checked here, and the three outputs are written together on success.
int mNtdComdGetListResource(NtdInfo* hNtd, int type, int index, int* id_, int* data_,
                            int* size_) {
  ComdNtdResourceCtb ctb{};
  ctb.type = type;
  ctb.index = index;
  if (call(hNtd, M_NTD_CODE_GET_LIST_RESOURCE, ctb) != S_NTD_OK) return M_ERR_FAIL;
  *id_ = ctb.id;
  *data_ = ctb.data;
  *size_ = ctb.size;
  return ctb.cnt;
}

// ---- PCI configuration space
// Like the ports and resources, the commands below make no handle check.

int mNtdComdReadPciConfigByte(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned* data_) {
  // The three read commands differ in their code, which must match the width in the function's
  // name; addr is passed on without an alignment check.
  return pciRead(hNtd, M_NTD_CODE_READ_PCI_BYTE, bus, devFunc, addr, data_);
}

int mNtdComdReadPciConfigWord(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned* data_) {
  return pciRead(hNtd, M_NTD_CODE_READ_PCI_WORD, bus, devFunc, addr, data_);
}

int mNtdComdReadPciConfigLong(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned* data_) {
  return pciRead(hNtd, M_NTD_CODE_READ_PCI_LONG, bus, devFunc, addr, data_);
}

// A value wider than a byte is not cut here, and the same holds for the word command.
int mNtdComdWritePciConfigByte(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned data) {
  return pciWrite(hNtd, M_NTD_CODE_WRITE_PCI_BYTE, bus, devFunc, addr, data);
}

int mNtdComdWritePciConfigWord(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned data) {
  return pciWrite(hNtd, M_NTD_CODE_WRITE_PCI_WORD, bus, devFunc, addr, data);
}

int mNtdComdWritePciConfigLong(NtdInfo* hNtd, int bus, int devFunc, int addr, unsigned data) {
  return pciWrite(hNtd, M_NTD_CODE_WRITE_PCI_LONG, bus, devFunc, addr, data);
}

// ---- mapping

int mNtdComdMapIoAddr(NtdInfo* hNtd, int busType, int busNo, unsigned addr, int size,
                      unsigned* mappedAddr_) {
  // Success must be balanced by mNtdComdUnmapIoAddr with the address stored in *mappedAddr_, not
  // with the bus address passed in.
  return mapAddr(hNtd, M_NTD_CODE_MAP_IO_ADDR, busType, busNo, addr, size, mappedAddr_);
}

int mNtdComdUnmapIoAddr(NtdInfo* hNtd, unsigned mappedAddr) {
  return unmapAddr(hNtd, M_NTD_CODE_UNMAP_IO_ADDR, mappedAddr);
}

// Uses its own pair of command codes, so a memory mapping is undone with mNtdComdUnmapMemAddr and
// not with the I/O counterpart.
int mNtdComdMapMemAddr(NtdInfo* hNtd, int busType, int busNo, unsigned addr, int size,
                       unsigned* mappedAddr_) {
  return mapAddr(hNtd, M_NTD_CODE_MAP_MEM_ADDR, busType, busNo, addr, size, mappedAddr_);
}

int mNtdComdUnmapMemAddr(NtdInfo* hNtd, unsigned mappedAddr) {
  return unmapAddr(hNtd, M_NTD_CODE_UNMAP_MEM_ADDR, mappedAddr);
}

// ---- time

int mNtdComdGetInterval(NtdInfo* hNtd, int* time_) {
  // The request has no arguments, so the block goes out zeroed and its interval field matters on
  // return. As with the port commands, the handle is not checked first.
  ComdNtdIntervalCtb ctb{};
  if (call(hNtd, M_NTD_CODE_GET_INTERVAL, ctb) != S_NTD_OK) return M_ERR_FAIL;
  *time_ = ctb.interval;
  return M_OK;
}

// Both values are taken from the same reply, so the count and freq a caller sees belong together.
int mNtdComdGetTimeCount(NtdInfo* hNtd, unsigned* count_, unsigned* freq_) {
  ComdNtdTimeCountCtb ctb{};
  if (call(hNtd, M_NTD_CODE_GET_TIME_COUNT, ctb) != S_NTD_OK) return M_ERR_FAIL;
  *count_ = ctb.count;
  *freq_ = ctb.freq;
  return M_OK;
}

// The delay is requested from the driver, not timed here. uSec is forwarded without an upper
// limit, and zero is sent like any other value.
int mNtdComdDelayUSec(NtdInfo* hNtd, unsigned uSec) {
  ComdNtdDelayUSecCtb ctb{};
  ctb.uSec = uSec;
  return call(hNtd, M_NTD_CODE_DELAY_USEC, ctb) == S_NTD_OK ? M_OK : M_ERR_FAIL;
}

}  // extern "C"
