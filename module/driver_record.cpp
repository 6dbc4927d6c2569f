// The driver record: opening checks the resources the caller names against the card's;
// closing lets go of the card whatever became of its kernel.
#include "card_records.h"

namespace kq {

namespace {

// A resource the caller names (non-zero) must match the card's (when non-zero).
template <typename T>
bool conflicts(T asked, T have) {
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
  if (dH->card->sts & M_STS_OPEN) (void)dH->card->Reset(dH->card);
  dH->sts &= ~M_STS_OPEN;
  return M_OK;
}

}  // namespace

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

}  // namespace kq
