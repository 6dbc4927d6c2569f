// The two analog output units: direct mode, one value at a time.
#include "card_records.h"
#include "card_regs.h"

namespace kq {

namespace {

// Carries stop as well as reset, though the reset branch of _mAoutControl already clears the
// enabled bit.
constexpr uint32_t kAoutClearWord = kCtlWordReset | kCtlWordStop;
constexpr uint32_t kAoutModeLowBits = 0x000F;
constexpr uint32_t kAoutModeBipolar = 0x8;
constexpr int kUnipolarLowMv = 0;

AoutUnitInfo* aoutOf(UnitInfo* u) { return reinterpret_cast<AoutUnitInfo*>(u); }

// Uses the unit's own copy of the base port, which storeResources must have filled before an
// output is written.
uint32_t aoutRegister(const UnitInfo* u) {
  return u->ioAdr + (u->unitNo == kFirstUnitNo ? M_KQ_REG_AOUT1 : M_KQ_REG_AOUT2);
}

int _mAoutControl(CardInstance* inst, AoutUnitInfo* o, uint32_t control) {
  if (control == M_CONTROL_REFRESH) return M_OK;
  uint32_t mode = (control & kCtlWordKeepMode) ? o->unit.mode : 0;
  // The low four bits are rebuilt from the card's status even when the old mode is kept. A kept
  // mode of 0x18 becomes 0x10 on a unipolar output and stays 0x18 on a bipolar one; without the
  // keep bit the results are 0 and 0x8.
  mode &= ~kAoutModeLowBits;
  const auto cardSts = static_cast<uint32_t>(_mCardInWord(base(inst) + M_KQ_REG_STATUS));
  const uint32_t bipolarBit = o->unit.unitNo == kFirstUnitNo ? M_KQ_STS_BIPOLAR1 : M_KQ_STS_BIPOLAR2;
  if (cardSts & bipolarBit) mode |= kAoutModeBipolar;
  o->unit.mode = mode;
  o->gain = kUnitGain;
  o->rangeLow = (mode & kAoutModeBipolar) ? kRangeLowMv : kUnipolarLowMv;
  o->rangeHigh = kRangeHighMv;

  if (control & kCtlWordReset) {
    _mRingEmpty(o->ring);
    // Raw value 0 is written whichever polarity was found above.
    _mCardOutWord(aoutRegister(&o->unit), 0);
    o->unit.sts &= ~M_STS_ENABLED;
  }
  if ((control & kCtlWordStart) && !isEnabled(&o->unit)) o->unit.sts |= M_STS_ENABLED;
  // Tested after start, so a word holding both leaves the unit disabled. Neither branch touches
  // the output register, which keeps its last value.
  if ((control & kCtlWordStop) && isEnabled(&o->unit)) o->unit.sts &= ~M_STS_ENABLED;
  return M_OK;
}

void aoutClear(UnitInfo* uH) { (void)_mAoutControl(instanceOf(uH), aoutOf(uH), kAoutClearWord); }
int aoutWork(UnitInfo* uH, uint32_t control) {
  return _mAoutControl(instanceOf(uH), aoutOf(uH), control);
}
using AoutLife = UnitLifeCycle<aoutClear>;
using AoutWorker = UnitWorker<aoutWork>;

int aoutPut(UnitInfo* uH, unsigned short data) {
  ModuleLock lock;
  if (!isOpen(uH) || !isEnabled(uH)) return M_ERR_STATE;
  (void)mPortAccessOutWord(&portAccess, aoutRegister(uH), kPortWord, data);
  return M_OK;
}

// Direct mode: only the last value of the block reaches the output.
int aoutWrite(UnitInfo* uH, int size, unsigned short* pBuf) {
  ModuleLock lock;
  if (!isOpen(uH) || !isEnabled(uH)) return M_ERR_STATE;
  // Comes before the pointer check, so an empty block succeeds even with a null pointer. For size
  // 3 the value written is pBuf[2].
  if (size <= 0) return M_OK;
  if (pBuf == nullptr) return M_ERR_RANGE;
  (void)mPortAccessOutWord(&portAccess, aoutRegister(uH), kPortWord, pBuf[size - 1]);
  return M_OK;
}

// The time is only stored: aoutPut and aoutWrite never wait. Unlike them, this needs the unit open
// but not enabled.
int aoutSetTimeOut(UnitInfo* uH, unsigned int time) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  aoutOf(uH)->timeOut = time;
  return M_OK;
}

}  // namespace

// The index picks the record, the sample buffer and, through unitNo, the output register: 0 leads
// to M_KQ_REG_AOUT1 and 1 to M_KQ_REG_AOUT2.
void setupAout(CardInstance* inst, int index) {
  AoutUnitInfo& o = inst->aout[index];
  initHeader(&o.unit, inst, M_UNIT_AOUT, kFirstUnitNo + index);
  o.unit.Reset = guarded<AoutLife::reset>;
  o.unit.Open = guarded<AoutLife::open>;
  o.unit.Close = guarded<AoutLife::close>;
  o.unit.Control = guarded<AoutWorker::control>;
  o.Enable = guarded<AoutWorker::word<kEnableWord>>;
  o.Disable = guarded<AoutWorker::word<kDisableWord>>;
  o.AoutReset = guarded<AoutWorker::word<kUnitResetWord>>;
  o.Put = guarded<aoutPut>;
  o.Write = guarded<aoutWrite>;
  o.SetTimeOut = guarded<aoutSetTimeOut>;
  o.SetGain = notSupported;
  o.SetRange = notSupported;
  o.SetBufferLimit = notSupported;
  o.Trigger = notSupported;
  // Direct mode bypasses this ring; here a reset empties it, but Put and Write go straight to the
  // register.
  o.ring.size = kAoutRingSize;
  o.ring.buf = inst->aoutBuf[index];
}

}  // namespace kq
