// Port access of the card module: the port-access object (with its own command-driver channel),
// register reads and writes through it, the settling delay and the card probe.
#include "card_regs.h"
#include "comd_objects.h"

namespace kq {

// The callback accepts whatever command driver answered, so this object imposes no version rule of
// its own; the resource object passes a real check in the same place.
int mInitPortAccess(PortAccessInfo* obj) {
  return initObject(obj, M_MARK_PORT, [](NtdInfo*) { return M_OK; });
}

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
  // A failed read gives -1, which no register value can equal: a successful read is masked to 16
  // bits, so even 0xFFFF comes back as 65535.
  if (mPortAccessInWord(&portAccess, port, kPortWord, &value) != M_OK) return M_ERR_FAIL;
  return static_cast<int>(value & 0xFFFFu);
}

void _mCardOutWord(uint32_t port, uint32_t value) {
  (void)mPortAccessOutWord(&portAccess, port, kPortWord, value);
}

void _mCardSettle() {
  (void)noted([] { return mNtdComdDelayUSec(&comdChannel, kSettleUs); });
}

// Probing writes to the ports before it knows that a card is there, so the caller must already
// hold the exclusive registration of the port range.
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
  // These writes bypass outControl and outScan, so no register copy follows them. Zero in both
  // registers agrees with the zeroed block in which a new instance's ctlReg and scanReg start.
  _mCardOutWord(port + M_KQ_REG_CONTROL, 0);
  _mCardOutWord(port + M_KQ_REG_SCAN, 0);
  (void)_mCardInWord(port + M_KQ_REG_CLEAR);
  (void)_mCardInWord(port + M_KQ_REG_STATUS);
  return M_OK;
}

}  // namespace kq
