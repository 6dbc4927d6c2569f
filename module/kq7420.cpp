// kq7420: the card module for card type M_KQ_CARD_TYPE.  Loaded by the client library, it serves up to
// 16 cards per process, one instance per card number, and reaches the hardware only through
// its kernel channels, opened at load and closed at unload.  This file holds the module-wide
// state, the entry routine and the four exported entry points.
#include "module_state.h"

#include "host_loss.h"
#include "mNtdComd.h"

extern "C" QELW32_API int WINAPI mCloseDriver(DriverInfo* dH);

namespace kq {

PortAccessInfo portAccess;
ResourceAccessInfo resAccess;
NtdInfo cardDevice;
NtdInfo comdChannel;
CardInstance* instanceTable[M_KQ_CARD_NO_MAX];
CRITICAL_SECTION moduleLock;

namespace {

constexpr int kIrqNoneArg = 0;  // mCreateDriver: 0 means no interrupt line
constexpr uint32_t kPortLimit = 0x10000;
bool validIrq(int irqNo) { return irqNo == M_KQ_IRQ_NONE || M_KQ_IRQ_LINE_VALID(irqNo); }

bool validCardNo(int cardNo) { return cardNo >= M_KQ_CARD_NO_MIN && cardNo <= M_KQ_CARD_NO_MAX; }

CardInstance*& slotOf(int cardNo) { return instanceTable[cardNo - M_KQ_CARD_NO_MIN]; }

// Opens the four channels; a channel that does not open undoes the others.
bool openChannels() {
  if (mInitPortAccess(&portAccess) != M_OK) return false;
  if (mInitResourceAccess(&resAccess) != M_OK) {
    (void)mEndPortAccess(&portAccess);
    return false;
  }
  if (mInitCardDevice(&cardDevice) != M_OK) {
    (void)mEndResourceAccess(&resAccess);
    (void)mEndPortAccess(&portAccess);
    return false;
  }
  if (mInitNtdComd(&comdChannel) != M_OK) {
    (void)mEndNtd(&cardDevice);
    (void)mEndResourceAccess(&resAccess);
    (void)mEndPortAccess(&portAccess);
    return false;
  }
  return true;
}

void closeChannels() {
  (void)mEndNtd(&comdChannel);
  (void)mEndNtd(&cardDevice);
  (void)mEndResourceAccess(&resAccess);
  (void)mEndPortAccess(&portAccess);
}

// After the kernel went away, a new card needs channels to the kernel that serves now; the
// cards of the old one stay lost.
bool renewLostChannels() {
  if (!_mChannelsLost()) return true;
  closeChannels();
  if (!openChannels()) return false;
  _mChannelsRenewed();
  return true;
}

// A channel that does not open fails the load.
int processAttach() {
  if (!openChannels()) return FALSE;
  for (CardInstance*& slot : instanceTable) slot = nullptr;
  InitializeCriticalSection(&moduleLock);
  return TRUE;
}

// Closes every card still open, in ascending card-number order, then the channels.
int processDetach() {
  for (int cardNo = M_KQ_CARD_NO_MIN; cardNo <= M_KQ_CARD_NO_MAX; ++cardNo) {
    if (CardInstance* inst = slotOf(cardNo); inst != nullptr) {
      (void)mCloseDriver(_mInstanceDriver(inst));
      slotOf(cardNo) = nullptr;
    }
  }
  closeChannels();
  DeleteCriticalSection(&moduleLock);
  return TRUE;
}

}  // namespace

}  // namespace kq

using namespace kq;

extern "C" {

QELW32_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_DETACH: return processDetach();
    case DLL_PROCESS_ATTACH: return processAttach();
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH: return TRUE;
    default: return FALSE;
  }
}

QELW32_API int WINAPI mGetVersion(int* ver_) {
  *ver_ = M_OBJ_VERSION;
  return M_OK;
}

QELW32_API int WINAPI mCreateDriver(int cardNo, unsigned int port, uint32_t mem, int irqNo,
                                    int dmaNo, DriverInfo** dH_) {
  (void)mem;
  (void)dmaNo;
  if (!validCardNo(cardNo)) return M_ERR_RANGE;
  if (port >= kPortLimit) return M_ERR_RANGE;
  if (irqNo == kIrqNoneArg) irqNo = M_KQ_IRQ_NONE;
  if (!validIrq(irqNo)) return M_ERR_RANGE;
  if (dH_ == nullptr) return M_ERR_RANGE;  // the new driver could not be handed out
  ModuleLock lock;
  if (slotOf(cardNo) != nullptr) return M_ERR_FAIL;
  if (!renewLostChannels()) return M_ERR_FAIL;
  if (_mCreateInstance(cardNo, port, irqNo) != M_OK) return M_ERR_FAIL;
  *dH_ = _mInstanceDriver(slotOf(cardNo));
  return M_OK;
}

QELW32_API int WINAPI mCloseDriver(DriverInfo* dH) {
  if (const int rc = _mObjCheck(dH, M_MARK_DRIVER); rc != M_OK) return rc;
  const int cardNo = _mDriverCardNo(dH);
  if (!validCardNo(cardNo)) return M_ERR_FAIL;
  ModuleLock lock;
  CardInstance* inst = slotOf(cardNo);
  // Only the driver record of the instance itself closes it.
  if (inst == nullptr || _mInstanceDriver(inst) != dH) return M_ERR_FAIL;
  _mCloseInstance(cardNo);
  slotOf(cardNo) = nullptr;
  return M_OK;
}

QELW32_API int WINAPI mLocateDriver(int cardNo, DriverInfo** dH_) {
  if (!validCardNo(cardNo)) return M_ERR_FAIL;
  ModuleLock lock;
  CardInstance* inst = slotOf(cardNo);
  if (inst == nullptr) return M_ERR_FAIL;
  *dH_ = _mInstanceDriver(inst);
  return M_OK;
}

QEL_ORDINAL_TABLE(mGetVersion, mCreateDriver, mCloseDriver, mLocateDriver);

}  // extern "C"
