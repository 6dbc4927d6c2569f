// The methods of the card module's records: analog input, the two analog outputs, the sampling
// clock, the interrupt unit, the card and the driver, with their workers.  Every method runs
// under moduleLock (the interrupt unit's wait holds it only for its checks and the re-arm).
// The tables that fill each record's slots are at the end.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "card_device_client.h"
#include "card_regs.h"
#include "host_loss.h"
#include "instance.h"
#include "mEvent.h"

namespace kq {

namespace {

// Control words of the unit workers.
constexpr uint32_t kCtlWordReset = 0x0100;
constexpr uint32_t kCtlWordStart = 0x0200;
constexpr uint32_t kCtlWordStop = 0x0400;
constexpr uint32_t kCtlWordKeepMode = 0x8000;  // card Control: leave the interrupt mode
// The slots' own words carry the keep-mode bit, so _mAoutControl retains the upper mode bits of
// the unit: enable is 0x8000 | 0x0200 = 0x8200.
constexpr uint32_t kEnableWord = kCtlWordKeepMode | kCtlWordStart;
constexpr uint32_t kDisableWord = kCtlWordKeepMode | kCtlWordStop;
constexpr uint32_t kUnitResetWord = kCtlWordKeepMode | kCtlWordReset;
// Without the keep-mode bit, so reset, open and close of an output rebuild its mode from zero.
constexpr uint32_t kAoutClearWord = kCtlWordReset | kCtlWordStop;
constexpr uint32_t kAoutModeLowBits = 0x000F;
// The interrupt unit has control words of its own: 0x1 arms it here, while the same bit in a card
// control word selects interrupt mode.
constexpr uint32_t kHintArmWord = 0x1;
constexpr uint32_t kHintDisarmWord = 0x2;
constexpr uint32_t kCardIrqModeBit = 0x1;  // card mode bit 0: interrupt mode

// Analog input unit: status bits copied from the card, mode bits, fixed properties.
constexpr uint32_t kAinStsFifo = 0x0008;
// These copies share unit.sts with M_STS_OPEN and M_STS_ENABLED, so their bits must stay distinct
// from those two.
constexpr uint32_t kAinStsOverflow = 0x0010;
constexpr uint32_t kAinStsIrqPending = 0x0020;
constexpr uint32_t kAinModeBipolar = 0x8;
constexpr uint32_t kAinMode8Channels = 0x4;
constexpr uint32_t kAoutModeBipolar = 0x8;
constexpr int kChannels16 = 16;
constexpr int kChannels8 = 8;
constexpr int kRangeLowMv = -10000;
constexpr int kRangeHighMv = 10000;
constexpr int kUnipolarLowMv = 0;
constexpr int kAinBufLimit = 512;
constexpr int kUnitGain = 1;
constexpr int kGains[] = {1, 2, 4, 8};  // index = gain code

constexpr uint32_t kUsPerSecond = 1000000;
constexpr int kFirstUnitNo = 1;     // units of a type are numbered from 1
constexpr int kDefaultChannel = 0;  // selection after a reset: channel 0 alone
constexpr int kDefaultCount = 1;

bool isOpen(const UnitInfo* u) { return (u->sts & M_STS_OPEN) != 0; }
bool isEnabled(const UnitInfo* u) { return (u->sts & M_STS_ENABLED) != 0; }
bool inIrqMode(const CardInstance* inst) { return (inst->card.mode & kCardIrqModeBit) != 0; }
bool hasIrqLine(const CardInstance* inst) { return inst->card.irqNo[0] != M_KQ_IRQ_NONE; }
bool clockRunning(const CardInstance* inst) { return isEnabled(&inst->clock.unit); }
// One selected channel is not a scan; from two on, acquiringControl sets the scan bit and
// advanceChannel moves curCh.
bool scanning(const CardInstance* inst) { return inst->ain.selCnt >= 2; }

// The unit table holds pointers to the embedded unit headers, so these four casts need the header
// to be the first member of its record.
AinUnitInfo* ainOf(UnitInfo* u) { return reinterpret_cast<AinUnitInfo*>(u); }
AoutUnitInfo* aoutOf(UnitInfo* u) { return reinterpret_cast<AoutUnitInfo*>(u); }
ClockUnitInfo* clockOf(UnitInfo* u) { return reinterpret_cast<ClockUnitInfo*>(u); }
HintUnitInfo* hintOf(UnitInfo* u) { return reinterpret_cast<HintUnitInfo*>(u); }

uint32_t base(const CardInstance* inst) { return inst->card.ioAdr[0]; }

// Hands the card device a new control value; the old one goes with acquisition cleared.
void writeControl(CardInstance* inst, uint32_t newCtl, uint32_t settle) {
  (void)mCardDevWriteControl(inst->card.cardNo, inst->ctlReg & ~M_KQ_CTL_ACQ_ON, newCtl, settle);
  // The register cannot be read back, so the next value is worked out from this copy. It is
  // updated whatever the request returned; a lost kernel is reported by the guarded slot.
  inst->ctlReg = newCtl;
}

// Writes the control register directly (period and interrupt bits).
void outControl(CardInstance* inst, uint32_t v) {
  _mCardOutWord(base(inst) + M_KQ_REG_CONTROL, v);
  inst->ctlReg = v;
}

// The gain and channel fields share this register, so callers build v from scanReg and replace
// just their own field. The wait is part of the write, which lets them go on to the next register
// at once.
void outScan(CardInstance* inst, uint32_t v) {
  _mCardOutWord(base(inst) + M_KQ_REG_SCAN, v);
  inst->scanReg = v;
  _mCardSettle();
}

// Control value that keeps acquisition on, with scanning as selected and pacing as asked.
uint32_t acquiringControl(const CardInstance* inst, uint32_t v, bool paced) {
  // The three acquisition bits are stripped and decided afresh, while period and interrupt bits
  // pass through. With channels 2 to 4 selected, selCnt is 3 and the scan bit is set; with one
  // channel it stays clear.
  uint32_t out = v & ~(M_KQ_CTL_ACQ_ON | M_KQ_CTL_SCAN | M_KQ_CTL_PACING);
  if (paced) out |= M_KQ_CTL_PACING;
  if (scanning(inst)) out |= M_KQ_CTL_SCAN;
  return out | M_KQ_CTL_ACQ_ON;
}

/* ---- sample ring ---- */

void _mRingEmpty(SampleRing& r) { r.count = r.rdPos = r.wrPos = 0; }

// Takes one sample out; false when the ring is empty.
bool _mRingGet(SampleRing& r, uint16_t* out) {
  // The count tells an empty ring from a full one, since rdPos equals wrPos in both cases.
  if (r.count <= 0) return false;
  *out = r.buf[r.rdPos];
  if (++r.rdPos == r.size) r.rdPos = 0;
  --r.count;
  return true;
}

// Takes up to want samples into dst in at most two block copies; returns their number.
int _mRingRead(SampleRing& r, int want, uint16_t* dst) {
  if (r.count <= 0) return 0;
  // Samples lie in one run up to wrPos, or run to the end of the buffer and go on at its start.
  // With size 8, rdPos 6, wrPos 3 and want 4, the first copy takes 2 (positions 6 and 7), the
  // second 2 (positions 0 and 1), leaving rdPos 2 and count 1.
  const int stretch = r.rdPos < r.wrPos ? r.wrPos - r.rdPos : r.size - r.rdPos;
  int total = std::min(stretch, want);
  std::memcpy(dst, r.buf + r.rdPos, static_cast<size_t>(total) * sizeof(uint16_t));
  r.rdPos += total;
  if (r.rdPos == r.size) r.rdPos = 0;
  // Position 0 after a non-empty first copy means that the end of the buffer was reached, so what
  // is left starts at the front and ends at wrPos.
  if (total < want && r.rdPos == 0 && r.wrPos > 0) {
    const int second = std::min(r.wrPos, want - total);
    std::memcpy(dst + total, r.buf, static_cast<size_t>(second) * sizeof(uint16_t));
    r.rdPos = second;
    total += second;
  }
  r.count -= total;
  return total;
}

/* ---- analog input ---- */

void _mClockHwStart(CardInstance* inst);
void _mClockHwStop(CardInstance* inst);
void _mHintRearm(CardInstance* inst);

// Moves up to want samples from the card device into the free space of the ring; 0, or
// M_ERR_DEVICE_IO when a request failed (a short read must not pass for a complete one).
int ainFillRing(CardInstance* inst, int want) {
  SampleRing& r = inst->ain.ring;
  // A full ring fetches nothing and is no error: the caller is served from what is already there.
  if (r.count >= r.size) return M_OK;
  // Free space is the mirror image of _mRingRead. With size 8, rdPos 3, wrPos 6 and want 5, the
  // first request asks for 2 samples, wr wraps to 0, and the second asks for min(3, 3) = 3, which
  // makes the ring full with wrPos 3.
  const int stretch = r.rdPos > r.wrPos ? r.rdPos - r.wrPos : r.size - r.wrPos;
  int got = mCardDevReadAin(inst->cardNo, std::min(stretch, want), r.buf + r.wrPos);
  // The ring's count and positions have not been touched yet, so its earlier samples stay
  // readable.
  if (got < 0) return M_ERR_DEVICE_IO;
  int wr = r.wrPos + got;
  if (wr == r.size) wr = 0;
  int rc = M_OK;
  // A second request follows only when the write position stands at the front of the buffer; a
  // first one that ended short of the buffer's end means that the card device had no more to give
  // or its limit per request was met.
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
  // With a single channel curCh stays at selCh, where _mAinSelect put it.
  if (a->selCnt < 2) return;
  // With selCh 2, selCnt 3 and curCh 4, five samples give (2 + 5) % 3 = 1, so the next sample
  // belongs to channel 3. The 64-bit sum cannot overflow for a large n.
  a->curCh = a->selCh + static_cast<int>((static_cast<int64_t>(a->curCh - a->selCh) + n) % a->selCnt);
}

// Does no range check: ainSelectChannel checks its arguments, and the reset passes the defaults.
// Channel 2 with count 3 puts 2 in the first field and 4 in the last field; the gain bits in
// scanReg are kept.
void _mAinSelect(CardInstance* inst, int channel, int count) {
  AinUnitInfo& a = inst->ain;
  const int last = channel + count - 1;
  const uint32_t v = (inst->scanReg & ~(M_KQ_SCAN_FIRST_MASK | M_KQ_SCAN_LAST_MASK)) |
                     (static_cast<uint32_t>(channel) & M_KQ_SCAN_FIRST_MASK) |
                     ((static_cast<uint32_t>(last) & M_KQ_SCAN_FIRST_MASK) << M_KQ_SCAN_LAST_SHIFT);
  outScan(inst, v);
  a.selCh = channel;
  a.endCh = last;
  a.selCnt = count;
  a.curCh = channel;
}

// With the clock running, a trigger restarts pacing from the first channel. _mClockHwStart empties
// the ring, re-arms the interrupt and reads the trigger register itself, hence the early return.
void _mAinTriggerScan(CardInstance* inst) {
  if (clockRunning(inst)) {
    _mClockHwStop(inst);
    _mClockHwStart(inst);
    return;
  }
  // Re-armed before the trigger read, so the card device is ready when the conversion raises its
  // interrupt.
  if (inIrqMode(inst) && isEnabled(&inst->hint.unit)) _mHintRearm(inst);
  (void)_mCardInWord(base(inst) + M_KQ_REG_TRIGGER);
}

void refreshAinStatus(AinUnitInfo* a, uint32_t cardSts) {
  constexpr struct {
    uint32_t card, unit;
  } kCopies[] = {{M_KQ_STS_FIFO, kAinStsFifo}, {M_KQ_STS_OVERFLOW, kAinStsOverflow},
                 {M_KQ_STS_IRQ_PENDING, kAinStsIrqPending}};
  for (const auto& c : kCopies) {
    // Bits are cleared as well as set, so a condition that has gone from the card also leaves the
    // unit status; the open and enabled bits are not touched.
    if (cardSts & c.card)
      a->unit.sts |= c.unit;
    else
      a->unit.sts &= ~c.unit;
  }
}

// Reset, start and stop are tried in this order, so one word may combine them: reset with start
// leaves the unit enabled, start with stop leaves it disabled. Start on an enabled unit and stop
// on a disabled one do nothing, which keeps queued samples from being thrown away by a repeated
// enable.
int _mAinControl(CardInstance* inst, uint32_t control) {
  AinUnitInfo* a = &inst->ain;
  const auto cardSts = static_cast<uint32_t>(_mCardInWord(base(inst) + M_KQ_REG_STATUS));
  refreshAinStatus(a, cardSts);
  if (control == M_CONTROL_REFRESH) return M_OK;

  // The configuration is read again for each word other than refresh. An 8-channel card gives mode
  // 0xC and chCnt 8, any other 0x8 and 16; ainSelectChannel checks against this chCnt.
  const bool eight = (cardSts & M_KQ_STS_8_CHANNELS) != 0;
  a->unit.mode = kAinModeBipolar | (eight ? kAinMode8Channels : 0);
  a->chCnt = eight ? kChannels8 : kChannels16;
  a->rangeLow = kRangeLowMv;
  a->rangeHigh = kRangeHighMv;
  a->bufLimit = kAinBufLimit;

  if (control & kCtlWordReset) {
    // Stops the pacing hardware but leaves the clock unit's enabled bit set, so that a later start
    // of the input resumes pacing.
    if (clockRunning(inst)) _mClockHwStop(inst);
    _mRingEmpty(a->ring);
    // Acquisition goes off before the scan register is changed below.
    writeControl(inst, inst->ctlReg & ~(M_KQ_CTL_SCAN | M_KQ_CTL_PACING | M_KQ_CTL_ACQ_ON), M_CARD_DEV_SETTLE_US);
    _mAinSelect(inst, kDefaultChannel, kDefaultCount);
    // Gain code 0 is the first entry of kGains, which agrees with the gain of 1 recorded next.
    outScan(inst, inst->scanReg & ~M_KQ_SCAN_GAIN_MASK);
    a->gain = kUnitGain;
    a->unit.sts &= ~M_STS_ENABLED;
  }
  if ((control & kCtlWordStart) && !isEnabled(&a->unit)) {
    _mRingEmpty(a->ring);
    a->curCh = a->selCh;
    writeControl(inst, acquiringControl(inst, inst->ctlReg, false), M_CARD_DEV_SETTLE_NONE);
    a->unit.sts |= M_STS_ENABLED;
    // Comes after the write that turns acquisition on: _mClockHwStart looks for that bit in ctlReg
    // and would otherwise load the period alone, without pacing or trigger.
    if (clockRunning(inst)) _mClockHwStart(inst);
  }
  if ((control & kCtlWordStop) && isEnabled(&a->unit)) {
    if (clockRunning(inst)) _mClockHwStop(inst);
    _mRingEmpty(a->ring);
    a->curCh = a->selCh;
    // The value is computed from ctlReg after _mClockHwStop has changed it, so the cleared period
    // field is not written back.
    writeControl(inst, inst->ctlReg & ~(M_KQ_CTL_SCAN | M_KQ_CTL_PACING | M_KQ_CTL_ACQ_ON), M_CARD_DEV_SETTLE_US);
    a->unit.sts &= ~M_STS_ENABLED;
  }
  return M_OK;
}

// Unlike the other slots it asks for no state, and it also closes the unit, since the whole status
// becomes zero. ainAinReset does the same work but needs an open unit and leaves it open.
int ainReset(UnitInfo* uH) {
  ModuleLock lock;
  (void)_mAinControl(instanceOf(uH), kCtlWordReset);
  uH->sts = 0;
  return M_OK;
}

int ainOpen(UnitInfo* uH, unsigned) {
  ModuleLock lock;
  if (uH->sts != 0) return M_ERR_STATE;
  (void)_mAinControl(instanceOf(uH), kCtlWordReset);
  // Added with |= because the worker has just copied FIFO, overflow and interrupt bits from the
  // card into the status; an assignment would lose them.
  uH->sts |= M_STS_OPEN;
  return M_OK;
}

int ainClose(UnitInfo* uH, unsigned) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  (void)_mAinControl(instanceOf(uH), kCtlWordReset);
  uH->sts = 0;
  return M_OK;
}

int ainControl(UnitInfo* uH, unsigned control) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  return _mAinControl(instanceOf(uH), control);
}

// Runs one of the analog input's own worker words on an open unit.
int ainWord(UnitInfo* uH, uint32_t word) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  (void)_mAinControl(instanceOf(uH), word);
  return M_OK;
}

int ainEnable(UnitInfo* uH) { return ainWord(uH, kEnableWord); }
int ainDisable(UnitInfo* uH) { return ainWord(uH, kDisableWord); }
int ainAinReset(UnitInfo* uH) { return ainWord(uH, kUnitResetWord); }

int ainGet(UnitInfo* uH, unsigned short* data_) {
  ModuleLock lock;
  if (!isOpen(uH) || !isEnabled(uH)) return M_ERR_STATE;
  if (data_ == nullptr) return M_ERR_RANGE;
  CardInstance* inst = instanceOf(uH);
  AinUnitInfo* a = ainOf(uH);
  // The card device is asked only when the ring is empty, so samples left over by an earlier Read
  // come out first and in order.
  if (a->ring.count == 0 && ainFillRing(inst, 1) != M_OK) return M_ERR_DEVICE_IO;
  // No sample yet is reported as 0, not as an error; the caller may ask again.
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
  // Asks for size samples on top of those already queued. With 3 in the ring and size 5, up to 5
  // more are fetched, 5 are delivered and up to 3 stay for the next call. On failure nothing is
  // delivered, but samples already in the ring remain there.
  if (ainFillRing(inst, size) != M_OK) return M_ERR_DEVICE_IO;
  const int n = _mRingRead(a->ring, size, pBuf);
  advanceChannel(a, n);
  // May be less than size, even 0, when the card device had fewer samples; there is no second
  // attempt.
  return n;
}

int ainSelectChannel(UnitInfo* uH, int channel, int count) {
  ModuleLock lock;
  // Refused while enabled, because the scan bit in the control register is derived from selCnt
  // when acquisition or the clock starts, not when the selection changes.
  if (!isOpen(uH) || isEnabled(uH)) return M_ERR_STATE;
  AinUnitInfo* a = ainOf(uH);
  if (channel < 0 || channel >= a->chCnt) return M_ERR_RANGE;
  // The 64-bit sum keeps a huge count from wrapping round to a small number. On a 16-channel card,
  // channel 14 with count 2 ends at 15 and passes; count 3 ends at 16 and is refused.
  if (count <= 0 || static_cast<int64_t>(channel) + count - 1 >= a->chCnt) return M_ERR_RANGE;
  _mAinSelect(instanceOf(uH), channel, count);
  return M_OK;
}

int ainSetGain(UnitInfo* uH, int gain) {
  ModuleLock lock;
  if (!isOpen(uH) || isEnabled(uH)) return M_ERR_STATE;
  const auto* found = std::find(std::begin(kGains), std::end(kGains), gain);
  if (found == std::end(kGains)) return M_ERR_RANGE;
  // The position in kGains is the code for the register: gain 4 is found at index 2, so 2 goes
  // into the gain field. Gains such as 3 are refused above.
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

/* ---- analog output ---- */

uint32_t aoutRegister(const UnitInfo* u) {
  // Needs u->ioAdr to be filled in; unit 1 takes the first register, any other number the second.
  return u->ioAdr + (u->unitNo == kFirstUnitNo ? M_KQ_REG_AOUT1 : M_KQ_REG_AOUT2);
}

int _mAoutControl(CardInstance* inst, AoutUnitInfo* o, uint32_t control) {
  if (control == M_CONTROL_REFRESH) return M_OK;
  // Upper mode bits survive only with the keep-mode bit. The low four are dropped in either case
  // and rebuilt from the card's bipolar status bit for this output.
  uint32_t mode = (control & kCtlWordKeepMode) ? o->unit.mode : 0;
  mode &= ~kAoutModeLowBits;
  const auto cardSts = static_cast<uint32_t>(_mCardInWord(base(inst) + M_KQ_REG_STATUS));
  const uint32_t bipolarBit = o->unit.unitNo == kFirstUnitNo ? M_KQ_STS_BIPOLAR1 : M_KQ_STS_BIPOLAR2;
  if (cardSts & bipolarBit) mode |= kAoutModeBipolar;
  o->unit.mode = mode;
  o->gain = kUnitGain;
  // A bipolar output spans -10000 to 10000 mV, a unipolar one 0 to 10000 mV.
  o->rangeLow = (mode & kAoutModeBipolar) ? kRangeLowMv : kUnipolarLowMv;
  o->rangeHigh = kRangeHighMv;

  if (control & kCtlWordReset) {
    _mRingEmpty(o->ring);
    // Raw value 0 is written whichever range the output has.
    _mCardOutWord(aoutRegister(&o->unit), 0);
    o->unit.sts &= ~M_STS_ENABLED;
  }
  // Enabling and disabling touch no register: the bit merely decides whether Put and Write are
  // accepted, so the output register keeps its last value after a disable.
  if ((control & kCtlWordStart) && !isEnabled(&o->unit)) o->unit.sts |= M_STS_ENABLED;
  if ((control & kCtlWordStop) && isEnabled(&o->unit)) o->unit.sts &= ~M_STS_ENABLED;
  return M_OK;
}

// Leaves the unit closed whatever its state was; aoutAoutReset is the reset that keeps an open
// unit open.
int aoutReset(UnitInfo* uH) {
  ModuleLock lock;
  (void)_mAoutControl(instanceOf(uH), aoutOf(uH), kAoutClearWord);
  uH->sts = 0;
  return M_OK;
}

int aoutOpen(UnitInfo* uH, unsigned) {
  ModuleLock lock;
  if (uH->sts != 0) return M_ERR_STATE;
  (void)_mAoutControl(instanceOf(uH), aoutOf(uH), kAoutClearWord);
  uH->sts |= M_STS_OPEN;
  return M_OK;
}

int aoutClose(UnitInfo* uH, unsigned) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  (void)_mAoutControl(instanceOf(uH), aoutOf(uH), kAoutClearWord);
  uH->sts = 0;
  return M_OK;
}

int aoutControl(UnitInfo* uH, unsigned control) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  return _mAoutControl(instanceOf(uH), aoutOf(uH), control);
}

int aoutWord(UnitInfo* uH, uint32_t word) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  (void)_mAoutControl(instanceOf(uH), aoutOf(uH), word);
  return M_OK;
}

int aoutEnable(UnitInfo* uH) { return aoutWord(uH, kEnableWord); }
int aoutDisable(UnitInfo* uH) { return aoutWord(uH, kDisableWord); }
int aoutAoutReset(UnitInfo* uH) { return aoutWord(uH, kUnitResetWord); }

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
  // Tested before the pointer, so an empty block succeeds even with a null pBuf and leaves the
  // output as it was.
  if (size <= 0) return M_OK;
  if (pBuf == nullptr) return M_ERR_RANGE;
  (void)mPortAccessOutWord(&portAccess, aoutRegister(uH), kPortWord, pBuf[size - 1]);
  return M_OK;
}

int aoutSetTimeOut(UnitInfo* uH, unsigned int time) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  aoutOf(uH)->timeOut = time;
  return M_OK;
}

/* ---- sampling clock ---- */

// Clock steps of 10 us for the requested rate, rounded to the nearest and clamped.
uint32_t clockSteps(const ClockUnitInfo* c) {
  uint32_t us = 0;
  // Half the divisor is added to round to the nearest microsecond: 44100 Hz gives (22050 +
  // 1000000) / 44100 = 23 us, which the step rounding below turns into (23 + 5) / 10 = 2 steps.
  if (c->freq != 0) us = (c->freq / 2 + kUsPerSecond) / c->freq;
  // A period wins over a frequency, so clockSetRate zeroes the one it does not set.
  if (c->period != 0) us = c->period;
  const uint32_t steps = (us + M_KQ_CLOCK_STEP_US / 2) / M_KQ_CLOCK_STEP_US;
  // With no rate set, or a frequency too high for even one step, steps is 0 and the clamp gives
  // the shortest period. It also keeps periodField from going below zero.
  return std::clamp<uint32_t>(steps, M_KQ_CLOCK_STEPS_MIN, M_KQ_CLOCK_STEPS_MAX);
}

// The field runs backwards: the longest period is stored as 0 and shorter ones as larger values.
uint32_t periodField(uint32_t steps) { return (M_KQ_CLOCK_STEPS_MAX - steps) & M_KQ_CTL_PERIOD_MASK; }

// Loads the period in any case, but starts pacing only when acquisition is on. Called by the
// clock's Start, by the analog input when it is enabled with the clock running, and by a trigger
// that restarts the scan.
void _mClockHwStart(CardInstance* inst) {
  const uint32_t v = (inst->ctlReg & ~M_KQ_CTL_PERIOD_MASK) | periodField(clockSteps(&inst->clock));
  outControl(inst, v);
  // Without acquisition the period simply waits in the register; _mAinControl calls here again
  // once the input is started.
  if (!(v & M_KQ_CTL_ACQ_ON)) return;
  // Samples taken before the restart would not line up with curCh, which goes back to the first
  // channel.
  _mRingEmpty(inst->ain.ring);
  inst->ain.curCh = inst->ain.selCh;
  writeControl(inst, acquiringControl(inst, v, true), M_CARD_DEV_SETTLE_NONE);
  // As in _mAinTriggerScan, the re-arm must precede the read that triggers the first conversion.
  if (inIrqMode(inst) && isEnabled(&inst->hint.unit)) _mHintRearm(inst);
  (void)_mCardInWord(base(inst) + M_KQ_REG_TRIGGER);
}

void _mClockHwStop(CardInstance* inst) {
  const uint32_t v = inst->ctlReg & ~M_KQ_CTL_PERIOD_MASK;
  outControl(inst, v);
  // An input that is enabled goes on acquiring without pacing, so it can still be triggered by
  // hand. Otherwise clearing the period field is all there is to do.
  if (v & M_KQ_CTL_ACQ_ON) writeControl(inst, acquiringControl(inst, v, false), M_CARD_DEV_SETTLE_US);
}

// Leaves the open bit alone: reset and close zero the status afterwards, while clockClockReset
// returns with the unit still open and no rate set.
void _mClockClear(CardInstance* inst) {
  _mClockHwStop(inst);
  inst->clock.unit.sts &= ~M_STS_ENABLED;
  inst->clock.period = 0;
  inst->clock.freq = 0;
}

int clockReset(UnitInfo* uH) {
  ModuleLock lock;
  _mClockClear(instanceOf(uH));
  uH->sts = 0;
  return M_OK;
}

int clockOpen(UnitInfo* uH, unsigned) {
  ModuleLock lock;
  if (uH->sts != 0) return M_ERR_STATE;
  _mClockClear(instanceOf(uH));
  uH->sts = M_STS_OPEN;
  return M_OK;
}

int clockClose(UnitInfo* uH, unsigned) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  _mClockClear(instanceOf(uH));
  uH->sts = 0;
  return M_OK;
}

int clockControl(UnitInfo* uH, unsigned control) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  if (control != M_CONTROL_REFRESH && !(control & kCtlWordKeepMode)) uH->mode = 0;
  return M_OK;
}

int clockStart(UnitInfo* uH) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  // Runs even when the clock is already started, which then restarts it: with the input enabled,
  // the ring is emptied and a new trigger given.
  _mClockHwStart(instanceOf(uH));
  uH->sts |= M_STS_ENABLED;
  return M_OK;
}

int clockStop(UnitInfo* uH) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  _mClockHwStop(instanceOf(uH));
  uH->sts &= ~M_STS_ENABLED;
  return M_OK;
}

int clockClockReset(UnitInfo* uH) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  _mClockClear(instanceOf(uH));
  return M_OK;
}

constexpr uint32_t kPeriodMinUs = 10;
constexpr uint32_t kPeriodMaxUs = 10240;
// The lowest whole frequency whose period fits: 98 Hz needs 10204 us, while 97 Hz would need 10309
// us, more than kPeriodMaxUs.
constexpr uint32_t kFreqMinHz = 98;

int clockSetRate(UnitInfo* uH, int kind, unsigned int value) {
  ModuleLock lock;
  // Refused while running, because the rate is only stored here and reaches the register at the
  // next _mClockHwStart.
  if (!isOpen(uH) || isEnabled(uH)) return M_ERR_STATE;
  ClockUnitInfo* c = clockOf(uH);
  if (kind == M_CLOCK_RATE_PERIOD) {
    if (value < kPeriodMinUs || value > kPeriodMaxUs) return M_ERR_RANGE;
    c->period = value;
    c->freq = 0;
  } else {
    // There is no upper limit to check: clockSteps clamps high frequencies to the shortest period.
    // Any kind other than M_CLOCK_RATE_PERIOD is taken as a frequency.
    if (value < kFreqMinHz) return M_ERR_RANGE;
    c->period = 0;
    c->freq = value;
  }
  return M_OK;
}

/* ---- interrupt unit ---- */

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

// The order matters. The control register comes first because its copy, now with the interrupt
// bits, is what the enable request carries in interrupt mode. The event is reset before the
// enable, so an old signal cannot end the next wait and a new one is not wiped.
void _mHintArm(CardInstance* inst) {
  _mCardIntrOn(inst);
  if (inst->creating) return;  // not registered at the card device yet
  (void)mEventReset(&inst->hint.intEvent);
  (void)mCardDevEnableIntrpt(inst->hint.intId, inIrqMode(inst) ? inst->ctlReg : 0);
}

// Sends the control copy unconditionally; its callers check for interrupt mode first, since
// outside it the enable request carries 0.
void _mHintRearm(CardInstance* inst) {
  (void)mCardDevEnableIntrpt(inst->hint.intId, inst->ctlReg);
}

// Undoes _mHintArm from the source outwards: interrupts off at the card, then at the card device,
// and the event last, so a signal that came in meanwhile is discarded.
void _mHintDisarm(CardInstance* inst) {
  _mCardIntrOff(inst);
  if (inst->creating) return;
  (void)mCardDevDisableIntrpt(inst->hint.intId);
  (void)mEventReset(&inst->hint.intEvent);
}

int _mHintControl(CardInstance* inst, uint32_t control) {
  HintUnitInfo* h = &inst->hint;
  if (control == M_CONTROL_REFRESH) return M_OK;
  // intEnabled makes arming and disarming take effect once: a second enable neither resets the
  // event nor sends another request. A word of 0x3 arms an idle unit and disarms it again in the
  // same call.
  if ((control & kHintArmWord) && h->intEnabled == 0) {
    (void)_mCardInWord(base(inst) + M_KQ_REG_STATUS);
    _mHintArm(inst);
    h->intEnabled = 1;
    h->unit.sts |= M_STS_ENABLED;
  }
  if ((control & kHintDisarmWord) && h->intEnabled == 1) {
    h->unit.sts &= ~M_STS_ENABLED;
    h->intEnabled = 0;
    _mHintDisarm(inst);
    (void)_mCardInWord(base(inst) + M_KQ_REG_STATUS);
  }
  return M_OK;
}

int _mHintSetCountMask(CardInstance* inst, uint32_t count) {
  // The record takes the new mask before the request is sent, so it holds the value asked for even
  // when the status returned is a failure.
  inst->hint.countMask = count;
  return mCardDevSetCountMaskIntrpt(inst->hint.intId, count);
}

int _mHintSetWork(CardInstance* inst, int off, uint32_t data) {
  inst->hint.workData[off] = data;
  return mCardDevSetWorkData(inst->hint.intId, off, data);
}

// Disarms without consulting intEnabled, so the unit reaches a known state from any earlier one.
// The enabled bit in sts is left to the callers, which all overwrite the status afterwards.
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

bool validWorkIndex(int off) { return off >= 0 && off < M_CARD_DEV_WORK_WORDS; }

int hintReset(UnitInfo* uH) {
  ModuleLock lock;
  _mHintClear(instanceOf(uH));
  uH->sts = 0;
  return M_OK;
}

int hintOpen(UnitInfo* uH, unsigned) {
  // A card without an interrupt line gets M_ERR_NO_RESOURCE whatever the unit's state;
  // _mCardOpenUnits skips this unit in that case so that the card can still open.
  if (uH->irqNo == M_KQ_IRQ_NONE) return M_ERR_NO_RESOURCE;
  ModuleLock lock;
  if (uH->sts != 0) return M_ERR_STATE;
  _mHintClear(instanceOf(uH));
  uH->sts = M_STS_OPEN;
  return M_OK;
}

int hintClose(UnitInfo* uH, unsigned) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  _mHintClear(instanceOf(uH));
  uH->sts = 0;
  return M_OK;
}

int hintControl(UnitInfo* uH, unsigned control) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  (void)_mHintControl(instanceOf(uH), control);
  return M_OK;
}

// The state checks and the re-arm run under the lock; the wait itself does not, so other
// threads keep using the card while one waits.
int hintWaitTrigger(UnitInfo* uH, int timeOut) {
  EventInfo* event = nullptr;
  {
    ModuleLock lock;
    if (!isOpen(uH) || !isEnabled(uH)) return M_ERR_STATE;
    CardInstance* inst = instanceOf(uH);
    // In interrupt mode each wait first lets the card device signal one more interrupt. The event
    // is not reset here.
    if (inIrqMode(inst)) _mHintRearm(inst);
    // The pointer is used after the lock is released, so the instance has to stay in place until
    // the wait returns.
    event = &hintOf(uH)->intEvent;
  }
  return mEventWait(event, timeOut);
}

int hintGetStatus(UnitInfo* uH, unsigned int* status_, unsigned int* count_) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  if (status_ == nullptr || count_ == nullptr) return M_ERR_RANGE;
  HintUnitInfo* h = hintOf(uH);
  uint32_t status = 0;
  uint32_t count = 0;
  // Read into locals, so a failed request changes neither the record nor the caller's variables.
  // Whatever status the request gave is turned into M_ERR_DEVICE_IO.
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
  // Must come before _mHintSetWork, which uses off as an array index without checking it.
  if (!validWorkIndex(off)) return M_ERR_RANGE;
  return _mHintSetWork(instanceOf(uH), off, data);
}

int hintGetWorkData(UnitInfo* uH, int off, unsigned int* data_) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  if (!validWorkIndex(off) || data_ == nullptr) return M_ERR_RANGE;
  HintUnitInfo* h = hintOf(uH);
  uint32_t value = 0;
  if (const int rc = mCardDevGetWorkData(h->intId, off, &value); rc != M_OK) return rc;
  // The record's copy follows what the card device holds, which may differ from the value last
  // set.
  h->workData[off] = value;
  *data_ = value;
  return M_OK;
}

/* ---- card ---- */

int _mCardControl(CardInfo* cH, uint32_t control) {
  if (control == M_CONTROL_REFRESH) {
    for (int i = 0; i < cH->unitCnt; ++i) (void)cH->units[i]->Control(cH->units[i], control);
    return M_OK;
  }
  // Only bit 0 of the control word is kept as the mode; the units read it through inIrqMode, so a
  // change takes effect at their next arm, start or wait.
  if (!(control & kCtlWordKeepMode)) cH->mode = control & kCardIrqModeBit;
  return M_OK;
}

// Opens the units in table order, the interrupt unit only when the card has a line.
int _mCardOpenUnits(CardInfo* cH, uint32_t control) {
  CardInstance* inst = instanceOf(cH);
  // kUnitHint serves as a count here, which needs the interrupt unit to be the last entry of the
  // table.
  const int count = hasIrqLine(inst) ? kUnitCount : kUnitHint;
  for (int i = 0; i < count; ++i) {
    UnitInfo* u = inst->units[i];
    if (const int rc = u->Open(u, control); rc != M_OK) {
      // Brings the units already opened back to closed, so a failed card Open can be repeated. The
      // mode also returns to 0.
      _mCardClear(cH);
      return rc;
    }
  }
  return _mCardControl(cH, control);
}

// Closes the units in reverse table order.
int _mCardCloseUnits(CardInfo* cH, uint32_t control) {
  CardInstance* inst = instanceOf(cH);
  (void)_mCardControl(cH, control);
  const int first = hasIrqLine(inst) ? kUnitHint : kUnitClock;
  for (int i = first; i >= kUnitAin; --i) {
    UnitInfo* u = inst->units[i];
    if (const int rc = u->Close(u, control); rc != M_OK) {
      _mCardClear(cH);
      return rc;
    }
  }
  return M_OK;
}

int cardReset(CardInfo* cH) {
  // The lock is taken again by each unit's Reset while it is held here, so it must allow nesting
  // within one thread.
  ModuleLock lock;
  _mCardClear(cH);
  cH->sts = 0;
  return M_OK;
}

int cardOpen(CardInfo* cH, unsigned control) {
  ModuleLock lock;
  if (cH->sts != 0) return M_ERR_STATE;
  const int rc = _mCardOpenUnits(cH, control);
  if (rc == M_OK) cH->sts |= M_STS_OPEN;
  return rc;
}

int cardClose(CardInfo* cH, unsigned control) {
  ModuleLock lock;
  if (!(cH->sts & M_STS_OPEN)) return M_ERR_STATE;
  const int rc = _mCardCloseUnits(cH, control);
  // The card counts as closed even if a unit refused, since _mCardCloseUnits resets the units
  // before it returns an error.
  cH->sts = 0;
  return rc;
}

int cardControl(CardInfo* cH, unsigned control) {
  ModuleLock lock;
  if (!(cH->sts & M_STS_OPEN)) return M_ERR_STATE;
  (void)_mCardControl(cH, control);
  return M_OK;
}

/* ---- driver ---- */

// A resource the caller names (non-zero) must match the card's (when non-zero).
template <typename T>
bool conflicts(T asked, T have) {
  // Zero on either side means nothing to compare: a caller naming port 0 accepts any card, while
  // 0x300 against a card at 0x320 is a conflict.
  return asked != 0 && have != 0 && asked != have;
}

int driverOpen(DriverInfo* dH, unsigned port, uint32_t mem, int irqNo, int dmaNo) {
  ModuleLock lock;
  if (dH->sts & M_STS_OPEN) return M_ERR_ALREADY_OPEN;
  if (conflicts(port, dH->ioAdr) || conflicts(mem, dH->memAdr) || conflicts(irqNo, dH->irqNo) ||
      conflicts(dmaNo, dH->dmaNo)) {
    return M_ERR_RANGE;
  }
  dH->sts |= M_STS_OPEN;
  return M_OK;
}

int driverClose(DriverInfo* dH) {
  ModuleLock lock;
  if (!(dH->sts & M_STS_OPEN)) return M_ERR_DRIVER_CLOSE;
  // Resetting the card closes its units too. The result is dropped because the Reset slot answers
  // M_ERR_DEVICE_IO once the kernel has gone, and the driver must still close.
  if (dH->card->sts & M_STS_OPEN) (void)dH->card->Reset(dH->card);
  dH->sts &= ~M_STS_OPEN;
  return M_OK;
}

// Every slot the card does not provide: -12, whatever the arguments, touching nothing.
template <typename... Args>
int notSupported(Args...) {
  // The parameter pack is deduced from the slot being assigned, so this one template fits slots of
  // different signatures and a caller gets a status instead of a null pointer.
  return M_ERR_NOT_SUPPORTED;
}

// A slot of a card whose kernel has gone: M_ERR_DEVICE_IO before the method when that is
// known, and after it when one of its requests found out.
template <auto Method>
struct Guarded;
// Takes the method pointer apart into record and arguments, so that call has the very signature of
// the method and fits the same slot.
template <typename Record, typename... Args, int (*Method)(Record*, Args...)>
struct Guarded<Method> {
  static int call(Record* rec, Args... args) {
    const CardInstance* inst = instanceOf(rec);
    if (_mCardLost(inst)) return M_ERR_DEVICE_IO;
    const int rc = Method(rec, args...);
    // A loss found during the call replaces the method's own result: a Read that returned 5
    // samples becomes M_ERR_DEVICE_IO. This also covers workers that drop the status of their
    // requests.
    return _mCardLost(inst) ? M_ERR_DEVICE_IO : rc;
  }
};
template <auto Method>
constexpr auto guarded = &Guarded<Method>::call;

/* ---- slot tables ---- */

void initHeader(UnitInfo* u, CardInstance* inst, uint32_t type, int unitNo) {
  u->mark = M_MARK_UNIT;
  u->ver = M_OBJ_VERSION;
  u->type = type;
  u->unitVer = M_OBJ_VERSION;
  u->unitNo = unitNo;
  u->irqNo = M_KQ_IRQ_NONE;
  u->card = &inst->card;
}

void setupDriver(CardInstance* inst) {
  DriverInfo& d = inst->driver;
  d.mark = M_MARK_DRIVER;
  d.ver = M_OBJ_VERSION;
  d.type = M_KQ_CARD_TYPE;
  d.drvrVer = M_OBJ_VERSION;
  d.card = &inst->card;
  d.irqNo = M_KQ_IRQ_NONE;
  d.Open = guarded<driverOpen>;
  d.Close = driverClose;  // works whatever became of the kernel: the way to let go of a card
  d.Config = notSupported;
  d.GetConfig = notSupported;
  d.AttachDriver = notSupported;
  d.DetachDriver = notSupported;
}

void setupCard(CardInstance* inst) {
  CardInfo& c = inst->card;
  c.mark = M_MARK_CARD;
  c.ver = M_OBJ_VERSION;
  c.type = M_KQ_CARD_TYPE;
  c.cardVer = M_OBJ_VERSION;
  c.irqNo[0] = M_KQ_IRQ_NONE;
  c.driver = &inst->driver;
  c.unitCnt = kUnitCount;
  c.units = inst->units;
  c.Reset = guarded<cardReset>;
  c.Open = guarded<cardOpen>;
  c.Close = guarded<cardClose>;
  c.Control = guarded<cardControl>;
}

void setupAin(CardInstance* inst) {
  AinUnitInfo& a = inst->ain;
  initHeader(&a.unit, inst, M_UNIT_AIN, kFirstUnitNo);
  a.unit.Reset = guarded<ainReset>;
  a.unit.Open = guarded<ainOpen>;
  a.unit.Close = guarded<ainClose>;
  a.unit.Control = guarded<ainControl>;
  a.Enable = guarded<ainEnable>;
  a.Disable = guarded<ainDisable>;
  a.AinReset = guarded<ainAinReset>;
  a.Get = guarded<ainGet>;
  a.Read = guarded<ainRead>;
  a.SelectChannel = guarded<ainSelectChannel>;
  a.SetTimeOut = notSupported;
  a.SetGain = guarded<ainSetGain>;
  a.SetRange = notSupported;
  a.SetBufferLimit = notSupported;
  a.Trigger = guarded<ainTrigger>;
  // The ring's wrap-around relies on size, so it has to match the buffer in the instance.
  a.ring.size = kAinRingSize;
  a.ring.buf = inst->ainBuf;
  // Provisional: opening the unit replaces it with 8 or 16 as the card's status register says.
  a.chCnt = kChannels16;
  a.selCnt = kDefaultCount;
}

void setupAout(CardInstance* inst, int index) {
  AoutUnitInfo& o = inst->aout[index];
  // Index 0 becomes unit 1 and index 1 unit 2, the number by which aoutRegister and _mAoutControl
  // choose the register and the bipolar bit.
  initHeader(&o.unit, inst, M_UNIT_AOUT, kFirstUnitNo + index);
  o.unit.Reset = guarded<aoutReset>;
  o.unit.Open = guarded<aoutOpen>;
  o.unit.Close = guarded<aoutClose>;
  o.unit.Control = guarded<aoutControl>;
  o.Enable = guarded<aoutEnable>;
  o.Disable = guarded<aoutDisable>;
  o.AoutReset = guarded<aoutAoutReset>;
  o.Put = guarded<aoutPut>;
  o.Write = guarded<aoutWrite>;
  o.SetTimeOut = guarded<aoutSetTimeOut>;
  o.SetGain = notSupported;
  o.SetRange = notSupported;
  o.SetBufferLimit = notSupported;
  o.Trigger = notSupported;
  o.ring.size = kAoutRingSize;
  o.ring.buf = inst->aoutBuf[index];
}

void setupClock(CardInstance* inst) {
  ClockUnitInfo& c = inst->clock;
  initHeader(&c.unit, inst, M_UNIT_CLOCK, kFirstUnitNo);
  c.unit.Reset = guarded<clockReset>;
  c.unit.Open = guarded<clockOpen>;
  c.unit.Close = guarded<clockClose>;
  c.unit.Control = guarded<clockControl>;
  c.Start = guarded<clockStart>;
  c.Stop = guarded<clockStop>;
  c.ClockReset = guarded<clockClockReset>;
  c.GetCount = notSupported;
  c.SetRate = guarded<clockSetRate>;
}

void setupHint(CardInstance* inst) {
  HintUnitInfo& h = inst->hint;
  initHeader(&h.unit, inst, M_UNIT_HINT, kFirstUnitNo);
  h.unit.Reset = guarded<hintReset>;
  h.unit.Open = guarded<hintOpen>;
  h.unit.Close = guarded<hintClose>;
  h.unit.Control = guarded<hintControl>;
  h.AttachHandler = notSupported;
  h.DetachHandler = notSupported;
  // The guard looks again after the wait, so a kernel lost while a thread was waiting is reported
  // as M_ERR_DEVICE_IO.
  h.WaitTrigger = guarded<hintWaitTrigger>;
  h.GetStatus = guarded<hintGetStatus>;
  h.SetPortMask = notSupported;
  h.ResetPortMask = notSupported;
  h.SetCountMask = guarded<hintSetCountMask>;
  h.ResetCountMask = guarded<hintResetCountMask>;
  h.SetWorkData = guarded<hintSetWorkData>;
  h.GetWorkData = guarded<hintGetWorkData>;
}

}  // namespace

// Wires the table first, then fills the records. The setup calls put M_KQ_IRQ_NONE into the
// interrupt fields, so a real line must be assigned after this, not before.
void _mSetupRecords(CardInstance* inst) {
  inst->units[kUnitAin] = &inst->ain.unit;
  inst->units[kUnitAout1] = &inst->aout[0].unit;
  inst->units[kUnitAout2] = &inst->aout[1].unit;
  inst->units[kUnitClock] = &inst->clock.unit;
  inst->units[kUnitHint] = &inst->hint.unit;
  setupDriver(inst);
  setupCard(inst);
  setupAin(inst);
  setupAout(inst, 0);
  setupAout(inst, 1);
  setupClock(inst);
  setupHint(inst);
}

void _mCardClear(CardInfo* cH) {
  CardInstance* inst = instanceOf(cH);
  // With the control copy at zero, the clock's Reset below finds acquisition off and does not
  // write an acquiring value again.
  outControl(inst, 0);
  outScan(inst, 0);
  (void)_mCardInWord(base(inst) + M_KQ_REG_CLEAR);
  (void)_mCardInWord(base(inst) + M_KQ_REG_STATUS);
  const int order[] = {kUnitHint, kUnitClock, kUnitAout1, kUnitAout2, kUnitAin};
  for (const int i : order) {
    // Without a line the interrupt unit is never opened by the card, and its Reset would send
    // interrupt requests to the card device.
    if (i == kUnitHint && !hasIrqLine(inst)) continue;
    UnitInfo* u = inst->units[i];
    (void)u->Reset(u);
  }
  (void)_mCardControl(cH, 0);
}

}  // namespace kq
