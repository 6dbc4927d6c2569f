// Hardware access of the card module: the port-access and resource objects (each with its own
// command-driver channel), the card-device channel, the settling delay and the card probe.
#include "card_regs.h"
#include "host_loss.h"
#include "kq7420.h"
#include "mNtdComd.h"

#include <cstring>

namespace kq {

namespace {

constexpr uint32_t kVersionMajorMask = 0xFF00;
constexpr uint32_t kVersionMajor2 = 0x0200;
constexpr uint32_t kVersionMinorMask = 0x00FF;
constexpr uint32_t kComdMinorMin = 0x02;        // command driver: 2.02 or later
constexpr uint32_t kCardDevMinorLimit = 0x80;   // card device: 2.00 to 2.7F

// Creates the object's own command-driver channel into a zeroed record.
template <typename Obj>
int initObject(Obj* obj, uint32_t mark) {
  std::memset(obj, 0, sizeof *obj);
  NtdInfo* ntd = nullptr;
  if (mCreateNtdComd(&ntd) != M_OK || ntd == nullptr) return M_ERR_OPEN;
  obj->hNtd = ntd;
  obj->mark = mark;
  obj->ver = M_OBJ_VERSION;
  return M_OK;
}

// Runs one command and returns its result unchanged; a failure is looked at for a broken
// channel (the error is cleared first, so an old one is not taken for this command's).
template <typename Command>
int noted(Command command) {
  SetLastError(ERROR_SUCCESS);
  const int rc = command();
  if (rc < 0) _mNoteRequestFailure();
  return rc;
}

template <typename Obj>
int endObject(Obj* obj, uint32_t mark) {
  if (const int rc = _mObjCheck(obj, mark); rc != M_OK) return rc;
  if (mDeleteNtd(obj->hNtd) != M_OK) return M_ERR_END;
  std::memset(obj, 0, sizeof *obj);
  return M_OK;
}

}  // namespace

int mInitPortAccess(PortAccessInfo* obj) { return initObject(obj, M_MARK_PORT); }

int mEndPortAccess(PortAccessInfo* obj) { return endObject(obj, M_MARK_PORT); }

int mPortAccessInWord(PortAccessInfo* obj, uint32_t port, int size, uint32_t* data_) {
  if (const int rc = _mObjCheck(obj, M_MARK_PORT); rc != M_OK) return rc;
  if (size > kPortSizeMax) return M_ERR_RANGE;
  return noted([&] { return mNtdComdPortInWord(obj->hNtd, port, size, data_); });
}

int mPortAccessOutWord(PortAccessInfo* obj, uint32_t port, int size, uint32_t data) {
  if (const int rc = _mObjCheck(obj, M_MARK_PORT); rc != M_OK) return rc;
  if (size > kPortSizeMax) return M_ERR_RANGE;
  return noted([&] { return mNtdComdPortOutWord(obj->hNtd, port, size, data); });
}

int _mCardInWord(uint32_t port) {
  uint32_t value = 0;
  if (mPortAccessInWord(&portAccess, port, kPortWord, &value) != M_OK) return M_ERR_FAIL;
  return static_cast<int>(value & 0xFFFFu);
}

void _mCardOutWord(uint32_t port, uint32_t value) {
  (void)mPortAccessOutWord(&portAccess, port, kPortWord, value);
}

int mInitResourceAccess(ResourceAccessInfo* obj) {
  std::memset(obj, 0, sizeof *obj);
  NtdInfo* ntd = nullptr;
  if (mCreateNtdComd(&ntd) != M_OK || ntd == nullptr) return M_ERR_OPEN;
  int ver = 0;
  if (mNtdGetVersion(ntd, &ver) != M_OK) {
    (void)mDeleteNtd(ntd);
    return M_ERR_FAIL;
  }
  const auto v = static_cast<uint32_t>(ver);
  if ((v & kVersionMajorMask) != kVersionMajor2 || (v & kVersionMinorMask) < kComdMinorMin) {
    (void)mDeleteNtd(ntd);
    return M_ERR_KERNEL_VERSION;
  }
  obj->hNtd = ntd;
  obj->mark = M_MARK_RESOURCE;
  obj->ver = M_OBJ_VERSION;
  return M_OK;
}

int mEndResourceAccess(ResourceAccessInfo* obj) { return endObject(obj, M_MARK_RESOURCE); }

int mResourceAccessRegister(ResourceAccessInfo* obj, int type, int data, int size, int share,
                            int* id_) {
  if (const int rc = _mObjCheck(obj, M_MARK_RESOURCE); rc != M_OK) return rc;
  return noted([&] { return mNtdComdRegisterResource(obj->hNtd, type, data, size, share, id_); });
}

int mResourceAccessDelete(ResourceAccessInfo* obj, int id) {
  if (const int rc = _mObjCheck(obj, M_MARK_RESOURCE); rc != M_OK) return rc;
  return noted([&] { return mNtdComdDeleteResource(obj->hNtd, id); });
}

int mInitCardDevice(NtdInfo* dev) {
  if (mInitNtd(M_CARD_DEV_DEVICE, dev) != M_OK) return M_ERR_FAIL;
  int ver = 0;
  if (mNtdGetVersion(dev, &ver) != M_OK) {
    (void)mEndNtd(dev);
    return M_ERR_FAIL;
  }
  const auto v = static_cast<uint32_t>(ver);
  if ((v & kVersionMajorMask) != kVersionMajor2 || (v & kVersionMinorMask) >= kCardDevMinorLimit) {
    (void)mEndNtd(dev);
    return M_ERR_KERNEL_VERSION;
  }
  return M_OK;
}

void _mCardSettle() {
  (void)noted([] { return mNtdComdDelayUSec(&comdChannel, kSettleUs); });
}

int _mCardProbe(uint32_t port) {
  _mCardOutWord(port + M_KQ_REG_CONTROL, 0);
  for (int i = 0; i < kProbeWarmupReads; ++i) (void)_mCardInWord(port + M_KQ_REG_STATUS);
  _mCardOutWord(port + M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON);
  (void)_mCardInWord(port + M_KQ_REG_TRIGGER);
  bool answered = false;
  for (int i = 0; i < kProbeAnswerReads && !answered; ++i) {
    const auto sts = static_cast<uint32_t>(_mCardInWord(port + M_KQ_REG_STATUS));
    answered = (sts & ~kProbeIgnore) == kProbeAnswer;
  }
  if (!answered) return M_ERR_FAIL;
  _mCardOutWord(port + M_KQ_REG_CONTROL, 0);
  _mCardOutWord(port + M_KQ_REG_SCAN, 0);
  (void)_mCardInWord(port + M_KQ_REG_CLEAR);
  (void)_mCardInWord(port + M_KQ_REG_STATUS);
  return M_OK;
}

}  // namespace kq
