// The card record: its mode, and its units opened, closed and reset together.
#include "card_records.h"

namespace kq {

namespace {

// The refresh word goes to the Control slot of each unit, open or not; a closed unit's M_ERR_STATE
// is dropped so that the loop goes on, and the card mode stays as it is. Otherwise bit 0 becomes
// the mode: 0x0001 selects interrupt mode, 0x8001 changes nothing.
int _mCardControl(CardInfo* cH, uint32_t control) {
  if (control == M_CONTROL_REFRESH) {
    for (int i = 0; i < cH->unitCnt; ++i) (void)cH->units[i]->Control(cH->units[i], control);
    return M_OK;
  }
  if (!(control & kCtlWordKeepMode)) cH->mode = control & kCardIrqModeBit;
  return M_OK;
}

// Opens the units in table order, the interrupt unit only when the card has a line.
int _mCardOpenUnits(CardInfo* cH, uint32_t control) {
  CardInstance* inst = instanceOf(cH);
  const int count = hasIrqLine(inst) ? kUnitCount : kUnitHint;
  for (int i = 0; i < count; ++i) {
    UnitInfo* u = inst->units[i];
    if (const int rc = u->Open(u, control); rc != M_OK) {
      // Units opened before the failing one are reset here; left open, they would answer
      // M_ERR_STATE to the next card Open, which wants their status at zero.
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
  // Cleared even after a failed unit close, because _mCardCloseUnits has by then reset the units
  // through _mCardClear.
  cH->sts = 0;
  return rc;
}

int cardControl(CardInfo* cH, unsigned control) {
  ModuleLock lock;
  if (!(cH->sts & M_STS_OPEN)) return M_ERR_STATE;
  (void)_mCardControl(cH, control);
  return M_OK;
}

}  // namespace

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

// Both write-only registers and their copies go to zero first, then the units are reset, the clock
// ahead of the analog input it paces. Unit Reset has no state check, so this works from any state.
// cH->sts is left to the caller.
void _mCardClear(CardInfo* cH) {
  CardInstance* inst = instanceOf(cH);
  outControl(inst, 0);
  outScan(inst, 0);
  (void)_mCardInWord(base(inst) + M_KQ_REG_CLEAR);
  (void)_mCardInWord(base(inst) + M_KQ_REG_STATUS);
  const int order[] = {kUnitHint, kUnitClock, kUnitAout1, kUnitAout2, kUnitAin};
  for (const int i : order) {
    if (i == kUnitHint && !hasIrqLine(inst)) continue;
    UnitInfo* u = inst->units[i];
    (void)u->Reset(u);
  }
  (void)_mCardControl(cH, 0);
}

}  // namespace kq
