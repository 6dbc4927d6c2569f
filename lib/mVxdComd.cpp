// The Windows 95 command set: one function per command of "PXVDRV.VXD".
#include "mVxdComd.h"

#include "sVxd.h"

namespace {

// Sends ctb over the channel; null channels and records fail as requests.
template <class Ctb>
int call(const VxdInfo* ch, uint32_t code, Ctb& ctb) {
  // The block serves as request and reply: callers read results such as ctb.id from the same
  // object afterwards. Its size follows from Ctb, so each command sends the size of its own block
  // type.
  return CallVxdControl(ch != nullptr ? ch->hVxd : nullptr, code, &ctb, sizeof ctb);
}

// Keeps the low 32 bits of the handle, the width of the returned value; in a 32-bit process that
// is the whole handle.
uint32_t handleValue(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// Shared path for timer commands that need nothing but an id. The failure argument lets close
// report M_ERR_CLOSE while start, stop and reset report M_ERR_FAIL; handle errors are returned
// unchanged.
int timerById(VxdInfo* vH, uint32_t code, int id, int failure) {
  if (const int rc = _mObjCheck(vH, M_MARK_VXD); rc != M_OK) return rc;
  // The braces zero the block, so fields this command does not set go out as 0 rather than as
  // stack leftovers.
  ComdVxdTimerCtb ctb{};
  ctb.id = id;
  return call(vH, code, ctb) == S_VXD_OK ? M_OK : failure;
}

// Interrupt counterpart of timerById, kept apart because the block type, and with it the size
// sent, differs.
int intrptById(VxdInfo* vH, uint32_t code, int id, int failure) {
  if (const int rc = _mObjCheck(vH, M_MARK_VXD); rc != M_OK) return rc;
  ComdVxdIntrptCtb ctb{};
  ctb.id = id;
  return call(vH, code, ctb) == S_VXD_OK ? M_OK : failure;
}

// Interrupt settings: the whole block cleared, then the id and the command's own fields.
int intrptSetting(VxdInfo* vH, uint32_t code, const ComdVxdIntrptCtb2& fields) {
  // Callers fill their fields before coming here, but nothing is sent until this check passes.
  if (const int rc = _mObjCheck(vH, M_MARK_VXD); rc != M_OK) return rc;
  // A copy is needed because call takes a modifiable block, while fields is const.
  ComdVxdIntrptCtb2 ctb = fields;
  return call(vH, code, ctb) == S_VXD_OK ? M_OK : M_ERR_FAIL;
}

// Version rule of the Windows 95 command driver: major 2, minor 1 or more.
bool versionAccepted(int ver) {
  // The major number must match exactly, so a newer major is refused just like an older one; a
  // higher minor is accepted.
  return M_VXD_VERSION_MAJOR(ver) == M_VXD_COMD_VERSION_MAJOR &&
         M_VXD_VERSION_MINOR(ver) >= M_VXD_COMD_VERSION_MINOR_MIN;
}

}  // namespace

extern "C" {

// In-place variant, for a record whose memory the caller owns. Failures to open or to read the
// version both become M_ERR_FAIL; only a refused version has its own code, so callers can tell an
// unsuitable driver from an unreachable one.
int mInitVxdComd(VxdInfo* hVxd) {
  if (mInitVxd(M_VXD_COMD_DEVICE, hVxd) != M_OK) return M_ERR_FAIL;
  int ver = 0;
  if (mVxdGetVersion(hVxd, &ver) != M_OK) {
    // The channel is already open at this point and must be closed before leaving. The result of
    // the close is dropped, since the version failure is what gets reported.
    mEndVxd(hVxd);
    return M_ERR_FAIL;
  }
  if (!versionAccepted(ver)) {
    mEndVxd(hVxd);
    return M_ERR_KERNEL_VERSION;
  }
  return M_OK;
}

// Heap variant of mInitVxdComd with the same version rule. The caller's pointer is set only once
// the version is accepted, and the record is later released with mDeleteVxd.
int mCreateVxdComd(VxdInfo** hVxd_) {
  VxdInfo* ch = nullptr;
  if (mCreateVxd(M_VXD_COMD_DEVICE, &ch) != M_OK) return M_ERR_FAIL;
  int ver = 0;
  if (mVxdGetVersion(ch, &ver) != M_OK) {
    // Delete rather than end, because the record itself came from mCreateVxd and has to be freed
    // as well.
    mDeleteVxd(ch);
    return M_ERR_FAIL;
  }
  if (!versionAccepted(ver)) {
    mDeleteVxd(ch);
    return M_ERR_KERNEL_VERSION;
  }
  *hVxd_ = ch;
  return M_OK;
}

// ---- timers

int mVxdComdCreateTimer(VxdInfo* vH, int mode, int time, EventInfo* hEvent, int* id_) {
  if (const int rc = _mObjCheck(vH, M_MARK_VXD); rc != M_OK) return rc;
  // Tested before the request because two fields of the event record are read below.
  if (hEvent == nullptr) return M_ERR_NULL_HANDLE;
  ComdVxdTimerCtb ctb{};
  ctb.mode = mode;
  ctb.time = time;
  // The block carries both handles of the event record: the Win32 one, cut to 32 bits, and the
  // hVxdEvent value stored beside it.
  ctb.eventHandle = handleValue(hEvent->hEvent);
  ctb.eventVxdHandle = hEvent->hVxdEvent;
  // A refused creation leaves id_ unwritten. On success the returned id is the key the other timer
  // commands take.
  if (call(vH, M_VXD_CODE_CREATE_TIMER, ctb) != S_VXD_OK) return M_ERR_OPEN;
  *id_ = ctb.id;
  return M_OK;
}

int mVxdComdCloseTimer(VxdInfo* vH, int id) {
  return timerById(vH, M_VXD_CODE_CLOSE_TIMER, id, M_ERR_CLOSE);
}

int mVxdComdStartTimer(VxdInfo* vH, int id) {
  return timerById(vH, M_VXD_CODE_START_TIMER, id, M_ERR_FAIL);
}

int mVxdComdStopTimer(VxdInfo* vH, int id) {
  return timerById(vH, M_VXD_CODE_STOP_TIMER, id, M_ERR_FAIL);
}

// Builds its own block instead of using timerById, since a new time has to travel with the id.
int mVxdComdSetTimer(VxdInfo* vH, int id, int time) {
  if (const int rc = _mObjCheck(vH, M_MARK_VXD); rc != M_OK) return rc;
  ComdVxdTimerCtb ctb{};
  ctb.id = id;
  ctb.time = time;
  return call(vH, M_VXD_CODE_SET_TIMER, ctb) == S_VXD_OK ? M_OK : M_ERR_FAIL;
}

int mVxdComdGetStatusTimer(VxdInfo* vH, int id, int* status_, unsigned* count_) {
  if (const int rc = _mObjCheck(vH, M_MARK_VXD); rc != M_OK) return rc;
  ComdVxdTimerCtb ctb{};
  ctb.id = id;
  // Status and count come from one reply, so they belong to the same moment; neither output is
  // touched on failure.
  if (call(vH, M_VXD_CODE_GET_STATUS_TIMER, ctb) != S_VXD_OK) return M_ERR_FAIL;
  *status_ = ctb.status;
  *count_ = ctb.count;
  return M_OK;
}

int mVxdComdResetStatusTimer(VxdInfo* vH, int id) {
  return timerById(vH, M_VXD_CODE_RESET_STATUS_TIMER, id, M_ERR_FAIL);
}

// ---- interrupt objects

int mVxdComdCreateIntrpt(VxdInfo* vH, int irqNo, EventInfo* hEvent, int* id_) {
  if (const int rc = _mObjCheck(vH, M_MARK_VXD); rc != M_OK) return rc;
  if (hEvent == nullptr) return M_ERR_NULL_HANDLE;
  ComdVxdIntrptCtb ctb{};
  ctb.irqNo = irqNo;
  ctb.eventHandle = handleValue(hEvent->hEvent);
  ctb.eventVxdHandle = hEvent->hVxdEvent;
  // Later interrupt commands take the id returned in this block, not the irqNo passed in.
  if (call(vH, M_VXD_CODE_CREATE_INTRPT, ctb) != S_VXD_OK) return M_ERR_OPEN;
  *id_ = ctb.id;
  return M_OK;
}

int mVxdComdCloseIntrpt(VxdInfo* vH, int id) {
  return intrptById(vH, M_VXD_CODE_CLOSE_INTRPT, id, M_ERR_CLOSE);
}

int mVxdComdEnableIntrpt(VxdInfo* vH, int id) {
  return intrptById(vH, M_VXD_CODE_ENABLE_INTRPT, id, M_ERR_FAIL);
}

int mVxdComdDisableIntrpt(VxdInfo* vH, int id) {
  return intrptById(vH, M_VXD_CODE_DISABLE_INTRPT, id, M_ERR_FAIL);
}

// Same contract as mVxdComdGetStatusTimer: both outputs are set together or not at all.
int mVxdComdGetStatusIntrpt(VxdInfo* vH, int id, int* status_, unsigned* count_) {
  if (const int rc = _mObjCheck(vH, M_MARK_VXD); rc != M_OK) return rc;
  ComdVxdIntrptCtb ctb{};
  ctb.id = id;
  if (call(vH, M_VXD_CODE_GET_STATUS_INTRPT, ctb) != S_VXD_OK) return M_ERR_FAIL;
  *status_ = ctb.status;
  *count_ = ctb.count;
  return M_OK;
}

int mVxdComdResetStatusIntrpt(VxdInfo* vH, int id) {
  return intrptById(vH, M_VXD_CODE_RESET_STATUS_INTRPT, id, M_ERR_FAIL);
}

// Sets only the id and the mask fields; the clear and count fields of the shared block go out as
// 0.
int mVxdComdSetPortMaskIntrpt(VxdInfo* vH, int id, unsigned port, unsigned xorVal,
                              unsigned andVal, unsigned chkVal) {
  ComdVxdIntrptCtb2 f{};
  f.id = id;
  // The cast keeps the bit pattern: 0xFFFFFFFF is stored as -1, which is the same 32 bits in the
  // block.
  f.maskPort = static_cast<int32_t>(port);
  f.maskXorVal = static_cast<int32_t>(xorVal);
  f.maskAndVal = static_cast<int32_t>(andVal);
  f.maskChkVal = static_cast<int32_t>(chkVal);
  return intrptSetting(vH, M_VXD_CODE_SET_PORT_MASK_INTRPT, f);
}

// Uses the clear fields of the same block type, with separate input and output ports. The mask
// fields stay 0 here, so the command code tells the two requests apart.
int mVxdComdSetPortClearIntrpt(VxdInfo* vH, int id, unsigned inPort, unsigned xorVal,
                               unsigned andVal, unsigned orVal, unsigned outPort) {
  ComdVxdIntrptCtb2 f{};
  f.id = id;
  f.clearPortIn = static_cast<int32_t>(inPort);
  f.clearXorVal = static_cast<int32_t>(xorVal);
  f.clearAndVal = static_cast<int32_t>(andVal);
  f.clearOrVal = static_cast<int32_t>(orVal);
  f.clearPortOut = static_cast<int32_t>(outPort);
  return intrptSetting(vH, M_VXD_CODE_SET_PORT_CLEAR_INTRPT, f);
}

// The count travels alone with the id, and intrptSetting does the handle check.
int mVxdComdSetCountMaskIntrpt(VxdInfo* vH, int id, unsigned cnt) {
  ComdVxdIntrptCtb2 f{};
  f.id = id;
  f.countMask = static_cast<int32_t>(cnt);
  return intrptSetting(vH, M_VXD_CODE_SET_COUNT_MASK_INTRPT, f);
}

// ---- resource registry
// No handle check here, by the kit's rule for resource commands: the caller passes an open
// channel.  A null or ended channel reaches the request, which fails (M_ERR_FAIL).

int mVxdComdRegisterResource(VxdInfo* hVxd, int type, int data, int size, int share, int* id_) {
  ComdVxdResourceCtb ctb{};
  // Starts at 0 so that a reply which leaves the id unset is caught by the zero test below.
  ctb.id = 0;
  ctb.type = type;
  ctb.data = data;
  ctb.size = size;
  ctb.share = share;
  if (call(hVxd, M_VXD_CODE_REGISTER_RESOURCE, ctb) != S_VXD_OK) return M_ERR_FAIL;
  if (ctb.id == 0) return M_ERR_FAIL;  // 0 is never a registration
  *id_ = ctb.id;
  // Success returns the reply's cnt instead of M_OK, so comparing the result with M_OK is not a
  // success test. The other resource commands return it the same way.
  return ctb.cnt;
}

int mVxdComdDeleteResource(VxdInfo* hVxd, int id) {
  ComdVxdResourceCtb ctb{};
  ctb.id = id;
  if (call(hVxd, M_VXD_CODE_DELETE_RESOURCE, ctb) != S_VXD_OK) return M_ERR_FAIL;
  return ctb.cnt;
}

// Looks up by type, data and size. Unlike registration, it accepts an id of 0 in the reply and
// passes it on.
int mVxdComdCheckResource(VxdInfo* hVxd, int type, int data, int size, int* id_) {
  ComdVxdResourceCtb ctb{};
  ctb.type = type;
  ctb.data = data;
  ctb.size = size;
  if (call(hVxd, M_VXD_CODE_CHECK_RESOURCE, ctb) != S_VXD_OK) return M_ERR_FAIL;
  *id_ = ctb.id;
  return ctb.cnt;
}

// Reads one entry of a type's list by position. The driver walk in lib/qelcom.cpp starts at
// position 0 and takes a negative result as the end of the list.
int mVxdComdGetListResource(VxdInfo* hVxd, int type, int index, int* id_, int* data_,
                            int* size_) {
  ComdVxdResourceCtb ctb{};
  ctb.type = type;
  ctb.index = index;
  if (call(hVxd, M_VXD_CODE_GET_LIST_RESOURCE, ctb) != S_VXD_OK) return M_ERR_FAIL;
  *id_ = ctb.id;
  *data_ = ctb.data;
  *size_ = ctb.size;
  return ctb.cnt;
}

// ---- ports
// No handle check here, by the kit's rule for port commands: the caller passes an open
// channel.  A null or ended channel reaches the request, which fails (M_ERR_FAIL).

int mVxdComdPortIn(VxdInfo* hVxd, unsigned port, int size, unsigned* data_) {
  ComdVxdPortCtb ctb{};
  ctb.port = static_cast<int32_t>(port);
  // The size goes out as given; whether it is acceptable shows only in the result of the request.
  ctb.size = size;
  ctb.data = 0;
  if (call(hVxd, M_VXD_CODE_PORT_IN, ctb) != S_VXD_OK) return M_ERR_FAIL;
  *data_ = ctb.data;
  return M_OK;
}

// Nothing is read back: M_OK means just that the request succeeded.
int mVxdComdPortOut(VxdInfo* hVxd, unsigned port, int size, unsigned data) {
  ComdVxdPortCtb ctb{};
  ctb.port = static_cast<int32_t>(port);
  ctb.size = size;
  ctb.data = data;
  return call(hVxd, M_VXD_CODE_PORT_OUT, ctb) == S_VXD_OK ? M_OK : M_ERR_FAIL;
}

// ---- physical memory mapping
// Like the ports and resources, the commands below make no handle check.

int mVxdComdMapMemory(VxdInfo* hVxd, unsigned phsAddr, int phsSize, void** mapped_, int* id_) {
  // Keep the returned id as well as the address, because mVxdComdUnmapMemory identifies the
  // mapping by id alone.
  ComdVxdMemMapCtb ctb{};
  ctb.phsAddr = phsAddr;
  ctb.phsSize = phsSize;
  if (call(hVxd, M_VXD_CODE_MAP_MEMORY, ctb) != S_VXD_OK) return M_ERR_FAIL;
  *mapped_ = reinterpret_cast<void*>(static_cast<uintptr_t>(ctb.mappedAddr));
  *id_ = ctb.id;
  return M_OK;
}

int mVxdComdUnmapMemory(VxdInfo* hVxd, int id) {
  ComdVxdMemMapCtb ctb{};
  ctb.id = id;
  return call(hVxd, M_VXD_CODE_UNMAP_MEMORY, ctb) == S_VXD_OK ? M_OK : M_ERR_FAIL;
}

// ---- intervals, time slice, time count

int mVxdComdBeginInterval(VxdInfo* hVxd, int time, int* id_) {
  // The id in the reply is what mVxdComdEndInterval needs, so each successful begin should be
  // matched by an end with its id.
  ComdVxdIntervalCtb ctb{};
  ctb.interval = time;
  if (call(hVxd, M_VXD_CODE_BEGIN_INTERVAL, ctb) != S_VXD_OK) return M_ERR_FAIL;
  *id_ = ctb.id;
  return M_OK;
}

int mVxdComdEndInterval(VxdInfo* hVxd, int id) {
  ComdVxdIntervalCtb ctb{};
  ctb.id = id;
  return call(hVxd, M_VXD_CODE_END_INTERVAL, ctb) == S_VXD_OK ? M_OK : M_ERR_FAIL;
}

// No id is sent, so the answer is not tied to one particular begin call.
int mVxdComdGetInterval(VxdInfo* hVxd, int* time_) {
  ComdVxdIntervalCtb ctb{};
  if (call(hVxd, M_VXD_CODE_GET_INTERVAL, ctb) != S_VXD_OK) return M_ERR_FAIL;
  *time_ = ctb.interval;
  return M_OK;
}

int mVxdComdGetTimeSlice(VxdInfo* hVxd, int* time_) {
  ComdVxdTimeSliceCtb ctb{};
  if (call(hVxd, M_VXD_CODE_GET_TIME_SLICE, ctb) != S_VXD_OK) return M_ERR_FAIL;
  *time_ = ctb.time;
  return M_OK;
}

// Takes effect through the channel alone; no copy of the value is kept in the record.
int mVxdComdSetTimeSlice(VxdInfo* hVxd, int time) {
  ComdVxdTimeSliceCtb ctb{};
  ctb.time = time;
  return call(hVxd, M_VXD_CODE_SET_TIME_SLICE, ctb) == S_VXD_OK ? M_OK : M_ERR_FAIL;
}

// Count and frequency arrive in one reply. The timer counter in lib/mTmrCntr.cpp relies on this,
// storing the frequency at init and ignoring it on later counts.
int mVxdComdGetTimeCount(VxdInfo* hVxd, unsigned* count_, unsigned* freq_) {
  ComdVxdTimeCountCtb ctb{};
  if (call(hVxd, M_VXD_CODE_GET_TIME_COUNT, ctb) != S_VXD_OK) return M_ERR_FAIL;
  *count_ = ctb.count;
  *freq_ = ctb.freq;
  return M_OK;
}

}  // extern "C"
