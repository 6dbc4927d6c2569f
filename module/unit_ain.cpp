// The analog input unit: channel selection, gain, triggered and clock-paced conversions, and
// the sample ring it fills from the card device.
#include <algorithm>
#include <iterator>

#include "card_device_client.h"
#include "card_records.h"
#include "kq7420.h"

namespace kq {

namespace {

// Analog input unit: mode bits, fixed properties.
constexpr uint32_t kAinModeBipolar = 0x8;
constexpr uint32_t kAinMode8Channels = 0x4;
constexpr int kAinBufLimit = 512;
// Index = gain code.
constexpr int kGains[] = {M_KQ_AIN_GAIN_1, M_KQ_AIN_GAIN_2, M_KQ_AIN_GAIN_4, M_KQ_AIN_GAIN_8};
constexpr int kDefaultChannel = 0;  // selection after a reset: channel 0 alone
constexpr int kDefaultCount = 1;

// The cast holds only while the UnitInfo header is the first member of AinUnitInfo and u is this
// card's analog input unit.
AinUnitInfo* ainOf(UnitInfo* u) { return reinterpret_cast<AinUnitInfo*>(u); }

// Moves up to want samples from the card device into the free space of the ring; 0, or
// M_ERR_DEVICE_IO when a request failed (a short read must not pass for a complete one).
int ainFillRing(CardInstance* inst, int want) {
  SampleRing& r = inst->ain.ring;
  if (r.count >= r.size) return M_OK;
  // Free space in one piece: up to the read position, or to the buffer's end. Equal positions mean
  // an empty ring here, since a full one has already returned. With size 2048, wrPos 2000, rdPos
  // 100 and want 200, the first request asks for 48 samples; if all arrive, wr wraps to 0 and the
  // second asks for min(100, 152) = 100.
  const int stretch = r.rdPos > r.wrPos ? r.rdPos - r.wrPos : r.size - r.wrPos;
  int got = mCardDevReadAin(inst->cardNo, std::min(stretch, want), r.buf + r.wrPos);
  // Neither count nor wrPos has changed yet, so the ring keeps its earlier contents.
  if (got < 0) return M_ERR_DEVICE_IO;
  int wr = r.wrPos + got;
  if (wr == r.size) wr = 0;
  int rc = M_OK;
  if (got < want && wr == 0 && r.rdPos > 0) {
    const int second = mCardDevReadAin(inst->cardNo, std::min(r.rdPos, want - got), r.buf);
    // A failed second request keeps the samples the first one already fetched.
    if (second >= 0) {
      got += second;
      wr = second;
    } else {
      rc = M_ERR_DEVICE_IO;
    }
  }
  r.count += got;
  r.wrPos = wr;
  return rc;
}

// Moves curCh on by n delivered samples, wrapping within the selected channels.
void advanceChannel(AinUnitInfo* a, int n) {
  // A single channel never moves, and the modulo below never sees a zero divisor.
  if (a->selCnt < 2) return;
  // With selCh 2, selCnt 3, curCh 4 and n 2, the offset becomes (2 + 2) % 3 = 1, so curCh is 3.
  // The 64-bit sum cannot overflow.
  a->curCh = a->selCh + static_cast<int>((static_cast<int64_t>(a->curCh - a->selCh) + n) % a->selCnt);
}

void _mAinSelect(CardInstance* inst, int channel, int count) {
  AinUnitInfo& a = inst->ain;
  const int last = channel + count - 1;
  // Starts from the register copy so that the gain bits survive. The last channel is cut to the
  // width of the first-channel field before it is shifted into its own.
  const uint32_t v = (inst->scanReg & ~(M_KQ_SCAN_FIRST_MASK | M_KQ_SCAN_LAST_MASK)) |
                     (static_cast<uint32_t>(channel) & M_KQ_SCAN_FIRST_MASK) |
                     ((static_cast<uint32_t>(last) & M_KQ_SCAN_FIRST_MASK) << M_KQ_SCAN_LAST_SHIFT);
  outScan(inst, v);
  a.selCh = channel;
  a.endCh = last;
  a.selCnt = count;
  a.curCh = channel;
}

void _mAinTriggerScan(CardInstance* inst) {
  // With the clock running, a trigger restarts the clock and does no trigger read of its own.
  if (clockRunning(inst)) {
    _mClockHwStop(inst);
    _mClockHwStart(inst);
    return;
  }
  // The rearm must precede the trigger read, whose value is dropped because the access itself
  // starts the conversion.
  if (inIrqMode(inst) && isEnabled(&inst->hint.unit)) _mHintRearm(inst);
  (void)_mCardInWord(base(inst) + M_KQ_REG_TRIGGER);
}

void refreshAinStatus(AinUnitInfo* a, uint32_t cardSts) {
  constexpr struct {
    uint32_t card, unit;
  } kCopies[] = {{M_KQ_STS_FIFO, M_KQ_AIN_STS_FIFO}, {M_KQ_STS_OVERFLOW, M_KQ_AIN_STS_OVERFLOW},
                 {M_KQ_STS_IRQ_PENDING, M_KQ_AIN_STS_IRQ_PENDING}};
  for (const auto& c : kCopies) {
    if (cardSts & c.card)
      a->unit.sts |= c.unit;
    else
      a->unit.sts &= ~c.unit;
  }
}

// Reset, start and stop are handled in that order within one word. Reset clears the enabled flag,
// so reset with start restarts even an enabled unit, while start with stop leaves it disabled.
int _mAinControl(CardInstance* inst, uint32_t control) {
  AinUnitInfo* a = &inst->ain;
  // A failed read yields all ones, which sets the three copied status bits and selects the smaller
  // channel count.
  const auto cardSts = static_cast<uint32_t>(_mCardInWord(base(inst) + M_KQ_REG_STATUS));
  refreshAinStatus(a, cardSts);
  if (control == M_CONTROL_REFRESH) return M_OK;

  const bool eight = (cardSts & M_KQ_STS_8_CHANNELS) != 0;
  a->unit.mode = kAinModeBipolar | (eight ? kAinMode8Channels : 0);
  a->chCnt = eight ? M_KQ_AIN_CHANNELS_FEW : M_KQ_AIN_CHANNELS;
  a->rangeLow = kRangeLowMv;
  a->rangeHigh = kRangeHighMv;
  a->bufLimit = kAinBufLimit;

  if (control & kCtlWordReset) {
    if (clockRunning(inst)) _mClockHwStop(inst);
    _mRingEmpty(a->ring);
    writeControl(inst, inst->ctlReg & ~(M_KQ_CTL_SCAN | M_KQ_CTL_PACING | M_KQ_CTL_ACQ_ON), M_CARD_DEV_SETTLE_US);
    _mAinSelect(inst, kDefaultChannel, kDefaultCount);
    // Gain code 0 is the first entry of kGains; the channel fields just written stay as they are.
    outScan(inst, inst->scanReg & ~M_KQ_SCAN_GAIN_MASK);
    a->gain = kUnitGain;
    a->unit.sts &= ~M_STS_ENABLED;
  }
  // Start on an enabled unit is ignored, so samples already buffered are not dropped.
  if ((control & kCtlWordStart) && !isEnabled(&a->unit)) {
    _mRingEmpty(a->ring);
    a->curCh = a->selCh;
    writeControl(inst, acquiringControl(inst, inst->ctlReg, false), M_CARD_DEV_SETTLE_NONE);
    a->unit.sts |= M_STS_ENABLED;
    // The control value just written has the pacing bit clear, so a running clock is started again
    // after that write, not before it.
    if (clockRunning(inst)) _mClockHwStart(inst);
  }
  // Unlike reset, stop leaves the channel selection and gain alone, so a later start resumes with
  // them.
  if ((control & kCtlWordStop) && isEnabled(&a->unit)) {
    if (clockRunning(inst)) _mClockHwStop(inst);
    _mRingEmpty(a->ring);
    a->curCh = a->selCh;
    writeControl(inst, inst->ctlReg & ~(M_KQ_CTL_SCAN | M_KQ_CTL_PACING | M_KQ_CTL_ACQ_ON), M_CARD_DEV_SETTLE_US);
    a->unit.sts &= ~M_STS_ENABLED;
  }
  return M_OK;
}

// Resetting the unit's worker is its cleared state.
void ainClear(UnitInfo* uH) { (void)_mAinControl(instanceOf(uH), kCtlWordReset); }
int ainWork(UnitInfo* uH, uint32_t control) { return _mAinControl(instanceOf(uH), control); }
using AinLife = UnitLifeCycle<ainClear>;
using AinWorker = UnitWorker<ainWork>;

int ainGet(UnitInfo* uH, unsigned short* data_) {
  ModuleLock lock;
  if (!isOpen(uH) || !isEnabled(uH)) return M_ERR_STATE;
  if (data_ == nullptr) return M_ERR_RANGE;
  CardInstance* inst = instanceOf(uH);
  AinUnitInfo* a = ainOf(uH);
  // Buffered samples go out first; the card device is asked only when the ring is empty. If it has
  // nothing either, the result is 0 and data_ is not written.
  if (a->ring.count == 0 && ainFillRing(inst, 1) != M_OK) return M_ERR_DEVICE_IO;
  if (!_mRingGet(a->ring, data_)) return 0;
  advanceChannel(a, 1);
  return 1;
}

int ainRead(UnitInfo* uH, int size, unsigned short* pBuf) {
  ModuleLock lock;
  if (!isOpen(uH) || !isEnabled(uH)) return M_ERR_STATE;
  if (pBuf == nullptr || size <= 0) return M_ERR_RANGE;
  CardInstance* inst = instanceOf(uH);
  AinUnitInfo* a = ainOf(uH);
  // Asks for size new samples on top of those buffered, as far as space allows. With 10 buffered
  // and size 100, up to 110 are held, 100 are returned and 10 remain. After a failure, samples
  // already fetched stay for the next call.
  if (ainFillRing(inst, size) != M_OK) return M_ERR_DEVICE_IO;
  const int n = _mRingRead(a->ring, size, pBuf);
  advanceChannel(a, n);
  return n;
}

int ainSelectChannel(UnitInfo* uH, int channel, int count) {
  ModuleLock lock;
  if (!isOpen(uH) || isEnabled(uH)) return M_ERR_STATE;
  AinUnitInfo* a = ainOf(uH);
  if (channel < 0 || channel >= a->chCnt) return M_ERR_RANGE;
  // The sum is 64-bit because a huge count would overflow an int. With chCnt 8, channel 5 allows a
  // count of at most 3, as 5 + 3 - 1 = 7.
  if (count <= 0 || static_cast<int64_t>(channel) + count - 1 >= a->chCnt) return M_ERR_RANGE;
  _mAinSelect(instanceOf(uH), channel, count);
  return M_OK;
}

int ainSetGain(UnitInfo* uH, int gain) {
  ModuleLock lock;
  if (!isOpen(uH) || isEnabled(uH)) return M_ERR_STATE;
  const auto* found = std::find(std::begin(kGains), std::end(kGains), gain);
  if (found == std::end(kGains)) return M_ERR_RANGE;
  // The position in kGains is the register code: M_KQ_AIN_GAIN_4 stands at index 2 and gives code
  // 2.
  const auto code = static_cast<uint32_t>(found - std::begin(kGains));
  CardInstance* inst = instanceOf(uH);
  outScan(inst, (inst->scanReg & ~M_KQ_SCAN_GAIN_MASK) | (code << M_KQ_SCAN_GAIN_SHIFT));
  ainOf(uH)->gain = gain;
  return M_OK;
}

int ainTrigger(UnitInfo* uH) {
  ModuleLock lock;
  if (!isOpen(uH) || !isEnabled(uH)) return M_ERR_STATE;
  _mAinTriggerScan(instanceOf(uH));
  return M_OK;
}

}  // namespace

// Relies on the instance being zeroed beforehand: ring positions, count and first channel are not
// set here and start at 0.
void setupAin(CardInstance* inst) {
  AinUnitInfo& a = inst->ain;
  initHeader(&a.unit, inst, M_UNIT_AIN, kFirstUnitNo);
  a.unit.Reset = guarded<AinLife::reset>;
  a.unit.Open = guarded<AinLife::open>;
  a.unit.Close = guarded<AinLife::close>;
  a.unit.Control = guarded<AinWorker::control>;
  a.Enable = guarded<AinWorker::word<kEnableWord>>;
  a.Disable = guarded<AinWorker::word<kDisableWord>>;
  a.AinReset = guarded<AinWorker::word<kUnitResetWord>>;
  a.Get = guarded<ainGet>;
  a.Read = guarded<ainRead>;
  a.SelectChannel = guarded<ainSelectChannel>;
  a.SetTimeOut = notSupported;
  a.SetGain = guarded<ainSetGain>;
  a.SetRange = notSupported;
  a.SetBufferLimit = notSupported;
  a.Trigger = guarded<ainTrigger>;
  // Must equal the length of ainBuf, since the ring positions wrap on reaching it.
  a.ring.size = kAinRingSize;
  a.ring.buf = inst->ainBuf;
  // Provisional: _mAinControl replaces it with the count the card's status reports.
  a.chCnt = M_KQ_AIN_CHANNELS;
  a.selCnt = kDefaultCount;
}

}  // namespace kq
