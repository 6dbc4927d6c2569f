/* instance.h - the per-card instance of the card module: one block holding a card's
 * resources, its driver, card and unit records and the sample storage of its analog units. */
#ifndef KQ7420_INSTANCE_H
#define KQ7420_INSTANCE_H

#include <stddef.h>
#include <stdint.h>

#include "module_state.h"
#include "mDriver.h"
#include "mUntAin.h"
#include "mUntAout.h"
#include "mUntClk.h"
#include "mUntHint.h"

namespace kq {

// One card served by the module: one block, never moved from creation to teardown, because
// the client holds pointers into it.
struct CardInstance {
  int32_t cardNo;       // 1..16
  uint32_t ioAdr;       // base port
  int32_t irqNo;        // 5, 10, 11, 12, 15 or -1
  int32_t resCardType;  // registration ids; 0 when not registered
  int32_t resCardNo;
  int32_t resPort;
  int32_t resIrq;
  DriverInfo driver;    // its address is the driver handle
  CardInfo card;
  uint32_t ctlReg;      // last value meant for the control register
  uint32_t scanReg;     // last value meant for the scan register
  AinUnitInfo ain;
  AoutUnitInfo aout[kAoutUnits];
  ClockUnitInfo clock;
  HintUnitInfo hint;
  UnitInfo* units[kUnitCount];  // ain, aout 1, aout 2, clock, hint
  int32_t creating;     // 1 while _mCreateInstance brings the card up
  uint16_t ainBuf[kAinRingSize];
  uint16_t aoutBuf[kAoutUnits][kAoutRingSize];
  uint32_t linkGeneration;  // channel generation the card was brought up on (host_loss.h)
};
static_assert(offsetof(CardInstance, resIrq) == 24);
static_assert(offsetof(CardInstance, driver) == 32);
static_assert(offsetof(CardInstance, card) == offsetof(CardInstance, driver) + sizeof(DriverInfo));
static_assert(offsetof(CardInstance, ctlReg) == offsetof(CardInstance, card) + sizeof(CardInfo));
static_assert(offsetof(CardInstance, scanReg) == offsetof(CardInstance, ctlReg) + 4);

// The instance a card or unit record belongs to: the records live inside it.
inline CardInstance* instanceOf(CardInfo* cH) {
  return reinterpret_cast<CardInstance*>(reinterpret_cast<char*>(cH) -
                                         offsetof(CardInstance, card));
}
inline CardInstance* instanceOf(UnitInfo* uH) {
  return instanceOf(static_cast<CardInfo*>(uH->card));
}
inline CardInstance* instanceOf(DriverInfo* dH) {
  return instanceOf(static_cast<CardInfo*>(dH->card));
}

// Records (slot_wiring.cpp, card_record.cpp), under moduleLock.
// Fills a zeroed instance's records: headers, unit table, fixed values and every slot.
void _mSetupRecords(CardInstance* inst);
// Card reset: registers idle, then every unit reset, interrupt mode off.
void _mCardClear(CardInfo* cH);

}  // namespace kq

#endif
