// Wiring of an instance's records: the unit table, the common unit header, and each record's
// setup in table order.
#include "card_records.h"

namespace kq {

void initHeader(UnitInfo* u, CardInstance* inst, uint32_t type, int unitNo) {
  u->mark = M_MARK_UNIT;
  u->ver = M_OBJ_VERSION;
  u->type = type;
  u->unitVer = M_OBJ_VERSION;
  u->unitNo = unitNo;
  u->irqNo = M_KQ_IRQ_NONE;
  u->card = &inst->card;
}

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

}  // namespace kq
