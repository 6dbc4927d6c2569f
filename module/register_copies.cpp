// The card's control and scan registers are write-only: the module writes them through these
// helpers, which keep the copies (ctlReg, scanReg) every later change starts from.
#include "card_device_client.h"
#include "card_records.h"

namespace kq {

void writeControl(CardInstance* inst, uint32_t newCtl, uint32_t settle) {
  (void)mCardDevWriteControl(inst->card.cardNo, inst->ctlReg & ~M_KQ_CTL_ACQ_ON, newCtl, settle);
  inst->ctlReg = newCtl;
}

void outControl(CardInstance* inst, uint32_t v) {
  _mCardOutWord(base(inst) + M_KQ_REG_CONTROL, v);
  inst->ctlReg = v;
}

void outScan(CardInstance* inst, uint32_t v) {
  _mCardOutWord(base(inst) + M_KQ_REG_SCAN, v);
  inst->scanReg = v;
  _mCardSettle();
}

uint32_t acquiringControl(const CardInstance* inst, uint32_t v, bool paced) {
  uint32_t out = v & ~(M_KQ_CTL_ACQ_ON | M_KQ_CTL_SCAN | M_KQ_CTL_PACING);
  if (paced) out |= M_KQ_CTL_PACING;
  if (scanning(inst)) out |= M_KQ_CTL_SCAN;
  return out | M_KQ_CTL_ACQ_ON;
}

}  // namespace kq
