// The card module's requests to the card's own kernel device, over the cardDevice channel.
#include "card_device_client.h"

#include <algorithm>
#include <cstring>

#include "host_loss.h"
#include "module_state.h"
#include "sNtd.h"

namespace kq {

namespace {

constexpr uint32_t kCardDevMinorLimit = 0x80;  // card device: 2.00 to 2.7F

// One request whose block is input and output of the same size; 0 or the given failure.
template <typename Ctb>
int send(uint32_t code, Ctb& ctb, int failure) {
  SetLastError(ERROR_SUCCESS);  // an old error is not this request's
  if (CallNtdControl(cardDevice.hNtd, code, &ctb, sizeof ctb) == M_OK) return M_OK;
  _mNoteRequestFailure();
  return failure;
}

// As send, on a validated channel.
template <typename Ctb>
int call(uint32_t code, Ctb& ctb, int failure) {
  if (const int rc = _mObjCheck(&cardDevice, M_MARK_NTD); rc != M_OK) return rc;
  return send(code, ctb, failure);
}

CardDevIntrptCtb intrptCtb(int id, uint32_t arg = 0, uint32_t data = 0) {
  return CardDevIntrptCtb{id, arg, data, 0};
}

}  // namespace

int mCardDevOpenCard(int cardNo, int irqNo, uint32_t port) {
  CardDevCardCtb ctb{cardNo, irqNo, port};
  return send(M_CARD_DEV_CODE_OPEN_CARD, ctb, M_ERR_FAIL);
}

int mCardDevCloseCard(int cardNo) {
  CardDevCardCtb ctb{cardNo, 0, 0};
  return send(M_CARD_DEV_CODE_CLOSE_CARD, ctb, M_ERR_FAIL);
}

int mCardDevCreateIntrpt(int cardNo, void* hEvent, uint32_t port) {
  // Handles are small integers, so the event's handle travels in one 32-bit word.
  auto ctb = intrptCtb(cardNo, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hEvent)), port);
  return call(M_CARD_DEV_CODE_CREATE_INTRPT, ctb, M_ERR_OPEN);
}

int mCardDevCloseIntrpt(int id) {
  auto ctb = intrptCtb(id);
  return call(M_CARD_DEV_CODE_CLOSE_INTRPT, ctb, M_ERR_CLOSE);
}

int mCardDevEnableIntrpt(int id, uint32_t value) {
  auto ctb = intrptCtb(id, value);
  return call(M_CARD_DEV_CODE_ENABLE_INTRPT, ctb, M_ERR_FAIL);
}

int mCardDevDisableIntrpt(int id) {
  auto ctb = intrptCtb(id);
  return call(M_CARD_DEV_CODE_DISABLE_INTRPT, ctb, M_ERR_FAIL);
}

int mCardDevGetStatusIntrpt(int id, uint32_t* status_, uint32_t* count_) {
  auto ctb = intrptCtb(id);
  if (const int rc = call(M_CARD_DEV_CODE_GET_STATUS_INTRPT, ctb, M_ERR_FAIL); rc != M_OK) return rc;
  *status_ = ctb.data;
  *count_ = ctb.count;
  return M_OK;
}

int mCardDevSetCountMaskIntrpt(int id, uint32_t count) {
  auto ctb = intrptCtb(id, count);
  return call(M_CARD_DEV_CODE_SET_COUNT_MASK_INTRPT, ctb, M_ERR_FAIL);
}

int mCardDevSetWorkData(int id, int index, uint32_t value) {
  auto ctb = intrptCtb(id, static_cast<uint32_t>(index), value);
  return call(M_CARD_DEV_CODE_SET_WORK_DATA, ctb, M_ERR_FAIL);
}

int mCardDevGetWorkData(int id, int index, uint32_t* value_) {
  auto ctb = intrptCtb(id, static_cast<uint32_t>(index));
  if (const int rc = call(M_CARD_DEV_CODE_GET_WORK_DATA, ctb, M_ERR_FAIL); rc != M_OK) return rc;
  *value_ = ctb.data;
  return M_OK;
}

int mCardDevReadAin(int cardNo, int max, uint16_t* buf) {
  if (const int rc = _mObjCheck(&cardDevice, M_MARK_NTD); rc != M_OK) return rc;
  CardDevReadAinOut out{};
  out.head.cardNo = cardNo;
  out.head.max = std::clamp(max, 0, M_CARD_DEV_READ_AIN_MAX);
  SetLastError(ERROR_SUCCESS);
  const int returned = CallNtdControl2(cardDevice.hNtd, M_CARD_DEV_CODE_READ_AIN, &out,
                                       sizeof out.head, sizeof out);
  if (returned < 0) {
    _mNoteRequestFailure();
    return M_ERR_DEVICE_IO;
  }
  // A count beyond what was asked for or what actually arrived would overrun the caller's
  // buffer or hand out stale bytes: refuse the answer.
  const int got = out.head.got;
  const auto arrived = static_cast<size_t>(returned);
  if (got < 0 || got > out.head.max ||
      arrived < sizeof out.head + static_cast<size_t>(got) * sizeof(uint16_t)) {
    return M_ERR_DEVICE_IO;
  }
  std::memcpy(buf, out.samples, static_cast<size_t>(got) * sizeof(uint16_t));
  return got;
}

int mCardDevWriteControl(int cardNo, uint32_t oldCtl, uint32_t newCtl, uint32_t settle) {
  CardDevControlCtb ctb{cardNo, oldCtl, newCtl, settle};
  return call(M_CARD_DEV_CODE_WRITE_CONTROL, ctb, M_ERR_DEVICE_IO);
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

}  // namespace kq
