// The interrupt unit: arms the card's interrupt at the card device, waits for it, and keeps
// the interrupt's count mask and work words there.
#include "card_device_client.h"
#include "card_records.h"
#include "host_loss.h"
#include "mEvent.h"

namespace kq {

namespace {

// These are bits of the control word, tested separately: a word with both set arms and then
// disarms.
constexpr uint32_t kHintArmWord = 0x1;
constexpr uint32_t kHintDisarmWord = 0x2;

HintUnitInfo* hintOf(UnitInfo* u) { return reinterpret_cast<HintUnitInfo*>(u); }

// The pass and mode bits are cleared first, so that a choice made by an earlier arming cannot
// linger. Interrupt mode takes precedence over scan; with neither, only the enable bit is set.
void _mCardIntrOn(CardInstance* inst) {
  uint32_t v = inst->ctlReg & ~(M_KQ_CTL_IRQ_PASS | M_KQ_CTL_IRQ_MODE);
  if (inIrqMode(inst))
    v |= M_KQ_CTL_IRQ_MODE;
  else if (v & M_KQ_CTL_SCAN)
    v |= M_KQ_CTL_IRQ_PASS;
  outControl(inst, v | M_KQ_CTL_IRQ_ENABLE);
}

void _mCardIntrOff(CardInstance* inst) {
  outControl(inst, inst->ctlReg & ~(M_KQ_CTL_IRQ_PASS | M_KQ_CTL_IRQ_MODE | M_KQ_CTL_IRQ_ENABLE));
}

// The event is reset before the card device enables the interrupt, so a signal left from an
// earlier arming cannot satisfy the next wait. Outside interrupt mode the device is given 0
// instead of the control word.
void _mHintArm(CardInstance* inst) {
  _mCardIntrOn(inst);
  if (inst->creating) return;  // not registered at the card device yet
  (void)mEventReset(&inst->hint.intEvent);
  (void)mCardDevEnableIntrpt(inst->hint.intId, inIrqMode(inst) ? inst->ctlReg : 0);
}

}  // namespace

// Unlike _mHintArm, this leaves the event alone, so a signal that has already arrived still ends
// the next wait.
void _mHintRearm(CardInstance* inst) {
  (void)mCardDevEnableIntrpt(inst->hint.intId, inst->ctlReg);
}

namespace {

// Mirrors _mHintArm: the card's own bits go first, then the device's side. The event is reset
// last, which drops a signal that came in during the disarming.
void _mHintDisarm(CardInstance* inst) {
  _mCardIntrOff(inst);
  if (inst->creating) return;
  (void)mCardDevDisableIntrpt(inst->hint.intId);
  (void)mEventReset(&inst->hint.intEvent);
}

// intEnabled makes repeated requests harmless: arming an armed unit or disarming a disarmed one
// does nothing. The status register is read before arming and after disarming with the value
// dropped, so the read matters only for its effect on the card.
int _mHintControl(CardInstance* inst, uint32_t control) {
  HintUnitInfo* h = &inst->hint;
  if (control == M_CONTROL_REFRESH) return M_OK;
  if ((control & kHintArmWord) && h->intEnabled == 0) {
    (void)_mCardInWord(base(inst) + M_KQ_REG_STATUS);
    _mHintArm(inst);
    h->intEnabled = 1;
    h->unit.sts |= M_STS_ENABLED;
  }
  if ((control & kHintDisarmWord) && h->intEnabled == 1) {
    // The flags fall before the hardware is touched, the reverse of arming, where they rise last.
    h->unit.sts &= ~M_STS_ENABLED;
    h->intEnabled = 0;
    _mHintDisarm(inst);
    (void)_mCardInWord(base(inst) + M_KQ_REG_STATUS);
  }
  return M_OK;
}

int _mHintSetCountMask(CardInstance* inst, uint32_t count) {
  inst->hint.countMask = count;
  return mCardDevSetCountMaskIntrpt(inst->hint.intId, count);
}

int _mHintSetWork(CardInstance* inst, int off, uint32_t data) {
  inst->hint.workData[off] = data;
  return mCardDevSetWorkData(inst->hint.intId, off, data);
}

// Disarms without looking at intEnabled, so the card reaches a known state whatever the flags say.
// Results from the card device are dropped, as a clear has no way to report them.
void _mHintClear(CardInstance* inst) {
  HintUnitInfo* h = &inst->hint;
  _mHintDisarm(inst);
  (void)_mCardInWord(base(inst) + M_KQ_REG_STATUS);
  h->intEnabled = 0;
  h->intStatus = 0;
  h->intCount = 0;
  (void)_mHintSetCountMask(inst, 0);
  for (int i = 0; i < M_CARD_DEV_WORK_WORDS; ++i) (void)_mHintSetWork(inst, i, 0);
  (void)_mHintControl(inst, 0);
}

// Guards both the local workData array and the index passed to the card device; negative offsets
// are refused too.
bool validWorkIndex(int off) { return off >= 0 && off < M_CARD_DEV_WORK_WORDS; }

void hintClear(UnitInfo* uH) { _mHintClear(instanceOf(uH)); }
int hintWork(UnitInfo* uH, uint32_t control) { return _mHintControl(instanceOf(uH), control); }
using HintLife = UnitLifeCycle<hintClear>;
using HintWorker = UnitWorker<hintWork>;

// Without an interrupt line the unit cannot be opened at all.
int hintOpen(UnitInfo* uH, unsigned control) {
  if (uH->irqNo == M_KQ_IRQ_NONE) return M_ERR_NO_RESOURCE;
  return HintLife::open(uH, control);
}

// The state checks and the re-arm run under the lock; the wait itself does not, so other
// threads keep using the card while one waits.
int hintWaitTrigger(UnitInfo* uH, int timeOut) {
  EventInfo* event = nullptr;
  {
    ModuleLock lock;
    if (!isOpen(uH) || !isEnabled(uH)) return M_ERR_STATE;
    CardInstance* inst = instanceOf(uH);
    // In interrupt mode each wait arms the device again with the current control word.
    if (inIrqMode(inst)) _mHintRearm(inst);
    // The event lives inside the card instance and is used after the lock is released, so the
    // instance must outlive the wait.
    event = &hintOf(uH)->intEvent;
  }
  const int rc = mEventWait(event, timeOut);
  // The platform fails a wait on an event handed to a host that has ended: the card is lost.
  if (rc == M_ERR_FAIL) _mNoteRequestFailure();
  return rc;
}

// The unit has to be open but need not be armed. The values are read into locals first, so a
// failed call changes neither the caller's variables nor the unit's copies.
int hintGetStatus(UnitInfo* uH, unsigned int* status_, unsigned int* count_) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  if (status_ == nullptr || count_ == nullptr) return M_ERR_RANGE;
  HintUnitInfo* h = hintOf(uH);
  uint32_t status = 0;
  uint32_t count = 0;
  if (mCardDevGetStatusIntrpt(h->intId, &status, &count) != M_OK) return M_ERR_DEVICE_IO;
  h->intStatus = status;
  h->intCount = count;
  *status_ = status;
  *count_ = count;
  return M_OK;
}

int hintSetCountMask(UnitInfo* uH, unsigned int count) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  return _mHintSetCountMask(instanceOf(uH), count);
}

int hintResetCountMask(UnitInfo* uH) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  return _mHintSetCountMask(instanceOf(uH), 0);
}

int hintSetWorkData(UnitInfo* uH, int off, unsigned int data) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  if (!validWorkIndex(off)) return M_ERR_RANGE;
  return _mHintSetWork(instanceOf(uH), off, data);
}

// The word is fetched from the card device rather than from workData, which is only brought up to
// date with the answer.
int hintGetWorkData(UnitInfo* uH, int off, unsigned int* data_) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  if (!validWorkIndex(off) || data_ == nullptr) return M_ERR_RANGE;
  HintUnitInfo* h = hintOf(uH);
  uint32_t value = 0;
  if (const int rc = mCardDevGetWorkData(h->intId, off, &value); rc != M_OK) return rc;
  h->workData[off] = value;
  *data_ = value;
  return M_OK;
}

}  // namespace

void setupHint(CardInstance* inst) {
  HintUnitInfo& h = inst->hint;
  initHeader(&h.unit, inst, M_UNIT_HINT, kFirstUnitNo);
  h.unit.Reset = guarded<HintLife::reset>;
  h.unit.Open = guarded<hintOpen>;
  h.unit.Close = guarded<HintLife::close>;
  h.unit.Control = guarded<HintWorker::control>;
  h.AttachHandler = notSupported;
  h.DetachHandler = notSupported;
  h.WaitTrigger = guarded<hintWaitTrigger>;
  h.GetStatus = guarded<hintGetStatus>;
  h.SetPortMask = notSupported;
  h.ResetPortMask = notSupported;
  h.SetCountMask = guarded<hintSetCountMask>;
  h.ResetCountMask = guarded<hintResetCountMask>;
  h.SetWorkData = guarded<hintSetWorkData>;
  h.GetWorkData = guarded<hintGetWorkData>;
}

}  // namespace kq
