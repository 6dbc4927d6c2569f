// The sampling clock unit: a period or a rate, turned into the card's clock steps; while it
// runs, the analog input's conversions are paced from it.
#include <algorithm>

#include "card_device_client.h"
#include "card_records.h"
#include "kq7420.h"

namespace kq {

namespace {

constexpr uint32_t kUsPerSecond = 1000000;

// The lowest rate is the one the longest period still reaches, rounded up.
static_assert(M_KQ_CLOCK_FREQ_MIN_HZ ==
              (kUsPerSecond + M_KQ_CLOCK_PERIOD_MAX_US - 1) / M_KQ_CLOCK_PERIOD_MAX_US);

// This cast holds only while the UnitInfo header is the first member of ClockUnitInfo.
ClockUnitInfo* clockOf(UnitInfo* u) { return reinterpret_cast<ClockUnitInfo*>(u); }

// Clock steps of 10 us for the requested rate, rounded to the nearest and clamped.
uint32_t clockSteps(const ClockUnitInfo* c) {
  uint32_t us = 0;
  // Adding half the divisor rounds to the nearest microsecond: 3000 Hz gives (1500 + 1000000) /
  // 3000 = 333. Above 2 MHz the result is 0, which the clamp below raises to the shortest period.
  if (c->freq != 0) us = (c->freq / 2 + kUsPerSecond) / c->freq;
  // A period wins over a rate. With neither set, us stays 0 and the clock runs at
  // M_KQ_CLOCK_STEPS_MIN.
  if (c->period != 0) us = c->period;
  const uint32_t steps = (us + M_KQ_CLOCK_STEP_US / 2) / M_KQ_CLOCK_STEP_US;
  return std::clamp<uint32_t>(steps, M_KQ_CLOCK_STEPS_MIN, M_KQ_CLOCK_STEPS_MAX);
}

// The field runs backwards: M_KQ_CLOCK_STEPS_MAX steps are written as 0, and fewer steps give a
// larger value.
uint32_t periodField(uint32_t steps) { return (M_KQ_CLOCK_STEPS_MAX - steps) & M_KQ_CTL_PERIOD_MASK; }

}  // namespace

// Writes the period into the control word and leaves its other bits alone. If acquisition is
// already on, it is then restarted from a clean state, so that no sample paced by the earlier
// clock setting is left in the ring.
void _mClockHwStart(CardInstance* inst) {
  const uint32_t v = (inst->ctlReg & ~M_KQ_CTL_PERIOD_MASK) | periodField(clockSteps(&inst->clock));
  outControl(inst, v);
  if (!(v & M_KQ_CTL_ACQ_ON)) return;
  _mRingEmpty(inst->ain.ring);
  // The restarted scan begins at the selected channel, in step with the emptied ring.
  inst->ain.curCh = inst->ain.selCh;
  writeControl(inst, acquiringControl(inst, v, true), M_CARD_DEV_SETTLE_NONE);
  if (inIrqMode(inst) && isEnabled(&inst->hint.unit)) _mHintRearm(inst);
  (void)_mCardInWord(base(inst) + M_KQ_REG_TRIGGER);
}

// Only the hardware field is cleared; period and freq stay, so the next start uses the same rate.
void _mClockHwStop(CardInstance* inst) {
  const uint32_t v = inst->ctlReg & ~M_KQ_CTL_PERIOD_MASK;
  outControl(inst, v);
  if (v & M_KQ_CTL_ACQ_ON) writeControl(inst, acquiringControl(inst, v, false), M_CARD_DEV_SETTLE_US);
}

namespace {

void _mClockClear(CardInstance* inst) {
  _mClockHwStop(inst);
  inst->clock.unit.sts &= ~M_STS_ENABLED;
  inst->clock.period = 0;
  inst->clock.freq = 0;
}

void clockClear(UnitInfo* uH) { _mClockClear(instanceOf(uH)); }
using ClockLife = UnitLifeCycle<clockClear>;

int clockControl(UnitInfo* uH, unsigned control) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
  if (control != M_CONTROL_REFRESH && !(control & kCtlWordKeepMode)) uH->mode = 0;
  return M_OK;
}

int clockStart(UnitInfo* uH) {
  ModuleLock lock;
  if (!isOpen(uH)) return M_ERR_STATE;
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

// Refused while the clock runs. Setting one kind zeroes the other, because clockSteps prefers a
// nonzero period. A rate has no upper limit here, since clockSteps clamps it.
int clockSetRate(UnitInfo* uH, int kind, unsigned int value) {
  ModuleLock lock;
  if (!isOpen(uH) || isEnabled(uH)) return M_ERR_STATE;
  ClockUnitInfo* c = clockOf(uH);
  if (kind == M_CLOCK_RATE_PERIOD) {
    if (value < M_KQ_CLOCK_PERIOD_MIN_US || value > M_KQ_CLOCK_PERIOD_MAX_US) return M_ERR_RANGE;
    c->period = value;
    c->freq = 0;
  } else {
    if (value < M_KQ_CLOCK_FREQ_MIN_HZ) return M_ERR_RANGE;
    c->period = 0;
    c->freq = value;
  }
  return M_OK;
}

}  // namespace

void setupClock(CardInstance* inst) {
  ClockUnitInfo& c = inst->clock;
  initHeader(&c.unit, inst, M_UNIT_CLOCK, kFirstUnitNo);
  c.unit.Reset = guarded<ClockLife::reset>;
  c.unit.Open = guarded<ClockLife::open>;
  c.unit.Close = guarded<ClockLife::close>;
  c.unit.Control = guarded<clockControl>;
  c.Start = guarded<clockStart>;
  c.Stop = guarded<clockStop>;
  c.ClockReset = guarded<clockClockReset>;
  c.GetCount = notSupported;
  c.SetRate = guarded<clockSetRate>;
}

}  // namespace kq
