/* card_records.h - what the files of the card module's records share: the worker control
 * words, the helpers on an instance's state and its write-only register copies, the unit life
 * cycle, the slot guard, and each record's setup.  Every method runs under moduleLock. */
#ifndef KQ7420_CARD_RECORDS_H
#define KQ7420_CARD_RECORDS_H

#include <stdint.h>

#include "host_loss.h"
#include "instance.h"

namespace kq {

// Control words of the unit workers.
inline constexpr uint32_t kCtlWordReset = 0x0100;
inline constexpr uint32_t kCtlWordStart = 0x0200;
inline constexpr uint32_t kCtlWordStop = 0x0400;
inline constexpr uint32_t kCtlWordKeepMode = 0x8000;  // card Control: leave the interrupt mode
inline constexpr uint32_t kEnableWord = kCtlWordKeepMode | kCtlWordStart;
inline constexpr uint32_t kDisableWord = kCtlWordKeepMode | kCtlWordStop;
inline constexpr uint32_t kUnitResetWord = kCtlWordKeepMode | kCtlWordReset;
inline constexpr uint32_t kCardIrqModeBit = 0x1;  // card mode bit 0: interrupt mode

inline constexpr int kFirstUnitNo = 1;  // units of a type are numbered from 1
inline constexpr int kUnitGain = 1;
inline constexpr int kRangeLowMv = -10000;
inline constexpr int kRangeHighMv = 10000;

inline bool isOpen(const UnitInfo* u) { return (u->sts & M_STS_OPEN) != 0; }
inline bool isEnabled(const UnitInfo* u) { return (u->sts & M_STS_ENABLED) != 0; }
inline bool inIrqMode(const CardInstance* inst) { return (inst->card.mode & kCardIrqModeBit) != 0; }
inline bool hasIrqLine(const CardInstance* inst) { return inst->card.irqNo[0] != M_KQ_IRQ_NONE; }
inline bool clockRunning(const CardInstance* inst) { return isEnabled(&inst->clock.unit); }
inline bool scanning(const CardInstance* inst) { return inst->ain.selCnt >= 2; }
inline uint32_t base(const CardInstance* inst) { return inst->card.ioAdr[0]; }

/* ---- register copies (register_copies.cpp) ---- */

// Hands the card device a new control value; the old one goes with acquisition cleared.
void writeControl(CardInstance* inst, uint32_t newCtl, uint32_t settle);
// Writes the control register directly (period and interrupt bits).
void outControl(CardInstance* inst, uint32_t v);
// Writes the scan register and waits for it to settle.
void outScan(CardInstance* inst, uint32_t v);
// Control value that keeps acquisition on, with scanning as selected and pacing as asked.
uint32_t acquiringControl(const CardInstance* inst, uint32_t v, bool paced);

/* ---- sample ring (sample_ring.cpp) ---- */

void _mRingEmpty(SampleRing& r);
// Takes one sample out; false when the ring is empty.
bool _mRingGet(SampleRing& r, uint16_t* out);
// Takes up to want samples into dst in at most two block copies; returns their number.
int _mRingRead(SampleRing& r, int want, uint16_t* dst);

/* ---- what one unit does to another ---- */

// Sampling clock (unit_clock.cpp): the period into the control register, and acquisition
// paced from it while the analog input runs; and the reverse.
void _mClockHwStart(CardInstance* inst);
void _mClockHwStop(CardInstance* inst);
// Interrupt unit (unit_hint.cpp): lets the card device signal the next interrupt.
void _mHintRearm(CardInstance* inst);

/* ---- unit life cycle ---- */

// Reset, open and close, the same for every unit: each brings the unit to its cleared state
// (Clear); open wants a unit whose status is clear, close an open one.
template <void (*Clear)(UnitInfo*)>
struct UnitLifeCycle {
  static int reset(UnitInfo* u) {
    ModuleLock lock;
    Clear(u);
    u->sts = 0;
    return M_OK;
  }
  static int open(UnitInfo* u, unsigned) {
    ModuleLock lock;
    if (u->sts != 0) return M_ERR_STATE;
    Clear(u);
    u->sts |= M_STS_OPEN;  // keeps the status bits the clearing read from the card
    return M_OK;
  }
  static int close(UnitInfo* u, unsigned) {
    ModuleLock lock;
    if (!isOpen(u)) return M_ERR_STATE;
    Clear(u);
    u->sts = 0;
    return M_OK;
  }
};

// Control and the worker words of an open unit, run by its worker (Work).
template <int (*Work)(UnitInfo*, uint32_t)>
struct UnitWorker {
  static int control(UnitInfo* u, unsigned control) {
    ModuleLock lock;
    if (!isOpen(u)) return M_ERR_STATE;
    return Work(u, control);
  }
  template <uint32_t Word>
  static int word(UnitInfo* u) {
    ModuleLock lock;
    if (!isOpen(u)) return M_ERR_STATE;
    (void)Work(u, Word);
    return M_OK;
  }
};

/* ---- slots ---- */

// Every slot the card does not provide: -12, whatever the arguments, touching nothing.
template <typename... Args>
int notSupported(Args...) {
  return M_ERR_NOT_SUPPORTED;
}

// A slot of a card whose kernel has gone: M_ERR_DEVICE_IO before the method when that is
// known, and after it when one of its requests found out.
template <auto Method>
struct Guarded;
template <typename Record, typename... Args, int (*Method)(Record*, Args...)>
struct Guarded<Method> {
  static int call(Record* rec, Args... args) {
    const CardInstance* inst = instanceOf(rec);
    if (_mCardLost(inst)) return M_ERR_DEVICE_IO;
    const int rc = Method(rec, args...);
    return _mCardLost(inst) ? M_ERR_DEVICE_IO : rc;
  }
};
template <auto Method>
constexpr auto guarded = &Guarded<Method>::call;

// The common header of a unit record (slot_wiring.cpp).
void initHeader(UnitInfo* u, CardInstance* inst, uint32_t type, int unitNo);

// Each record's fixed values and slots, beside its methods.
void setupDriver(CardInstance* inst);
void setupCard(CardInstance* inst);
void setupAin(CardInstance* inst);
void setupAout(CardInstance* inst, int index);
void setupClock(CardInstance* inst);
void setupHint(CardInstance* inst);

}  // namespace kq

#endif
