// Bring-up and teardown of one card: the instance block, its resource registrations, its
// announcement to the card device and its interrupt.
#include <cstring>
#include <memory>
#include <new>

#include "card_device_client.h"
#include "card_regs.h"
#include "host_loss.h"
#include "instance.h"
#include "mEvent.h"

namespace kq {

namespace {

CardInstance*& slotOf(int cardNo) { return instanceTable[cardNo - M_KQ_CARD_NO_MIN]; }

void deleteResource(int& id) {
  if (id != 0) (void)mResourceAccessDelete(&resAccess, id);
  id = 0;
}

// Withdraws the registrations in the reverse order of their making.
void deleteResources(CardInstance* inst) {
  deleteResource(inst->resIrq);
  deleteResource(inst->resPort);
  deleteResource(inst->resCardNo);
  deleteResource(inst->resCardType);
}

// Registers the card's resources; the exclusive ones are refused when any process holds them.
int registerResources(CardInstance* inst) {
  struct Entry {
    int type, data, size, share;
    int32_t* id;
  };
  const Entry entries[] = {
      {M_RES_CARD_TYPE, M_KQ_CARD_TYPE, 0, M_RES_SHARED, &inst->resCardType},
      {M_KQ_CARD_TYPE, inst->cardNo, 0, M_RES_EXCLUSIVE, &inst->resCardNo},  // typed by the card type
      {M_RES_PORT_RANGE, static_cast<int>(inst->ioAdr), M_KQ_CARD_PORTS, M_RES_EXCLUSIVE,
       &inst->resPort},
      {M_RES_IRQ_LINE, inst->irqNo, 0, M_RES_SHARED, &inst->resIrq},
  };
  for (const Entry& e : entries) {
    if (e.type == M_RES_IRQ_LINE && inst->irqNo <= 0) break;
    int id = 0;
    if (mResourceAccessRegister(&resAccess, e.type, e.data, e.size, e.share, &id) < 0 || id == 0) {
      deleteResources(inst);
      return M_ERR_FAIL;
    }
    *e.id = id;
  }
  return M_OK;
}

void storeResources(CardInstance* inst, int cardNo, uint32_t port, int irqNo) {
  inst->cardNo = cardNo;
  inst->driver.drvrNo = cardNo;
  inst->card.cardNo = cardNo;
  inst->ioAdr = port;
  inst->irqNo = irqNo;
  inst->driver.ioAdr = port;
  inst->driver.irqNo = irqNo;
  inst->card.ioAdr[0] = port;
  inst->card.ioSize[0] = static_cast<int32_t>(M_KQ_CARD_PORTS);
  inst->card.irqNo[0] = irqNo;
  for (UnitInfo* u : inst->units) {
    u->ioAdr = port;
    u->ioSize = static_cast<int32_t>(M_KQ_CARD_PORTS);
  }
  inst->hint.unit.irqNo = irqNo;
}

// Frees an instance that never reached the end of its construction.
void discard(std::unique_ptr<CardInstance>& inst) {
  slotOf(inst->cardNo) = nullptr;
  inst.reset();
}

// The interrupt set-up of construction: the event, and with a line its registration.
int setupInterrupt(CardInstance* inst) {
  HintUnitInfo& hint = inst->hint;
  if (mInitEvent(nullptr, &hint.intEvent) != M_OK) return M_ERR_FAIL;
  if (inst->irqNo <= 0) return M_OK;
  if (mCardDevCreateIntrpt(inst->cardNo, hint.intEvent.hEvent, inst->ioAdr) != M_OK)
    return M_ERR_FAIL;
  hint.intId = inst->cardNo;
  hint.intIrq = inst->irqNo;
  hint.intCardNo = inst->cardNo;
  hint.intPort = static_cast<int32_t>(inst->ioAdr);
  return M_OK;
}

void teardownInterrupt(CardInstance* inst) {
  HintUnitInfo& hint = inst->hint;
  if (hint.intId > 0) (void)mCardDevCloseIntrpt(hint.intId);
  (void)mEndEvent(&hint.intEvent);
  hint.intId = 0;
  hint.intIrq = 0;
  hint.intCardNo = 0;
  hint.intPort = 0;
}

}  // namespace

int _mCreateInstance(int cardNo, uint32_t port, int irqNo) {
  std::unique_ptr<CardInstance> inst(new (std::nothrow) CardInstance);
  if (!inst) return M_ERR_FAIL;
  std::memset(inst.get(), 0, sizeof(CardInstance));
  _mSetupRecords(inst.get());
  slotOf(cardNo) = inst.get();
  storeResources(inst.get(), cardNo, port, irqNo);
  inst->linkGeneration = _mChannelGeneration();

  // The exclusive registrations come before the probe: a card number or port range that
  // another process holds is refused before any of that card's registers is touched.
  if (registerResources(inst.get()) != M_OK) {
    discard(inst);
    return M_ERR_FAIL;
  }
  if (_mCardProbe(port) != M_OK || mCardDevOpenCard(cardNo, irqNo, port) != M_OK) {
    deleteResources(inst.get());
    discard(inst);
    return M_ERR_FAIL;
  }

  inst->creating = 1;
  _mCardClear(&inst->card);
  if (setupInterrupt(inst.get()) != M_OK) {
    teardownInterrupt(inst.get());
    (void)mCardDevCloseCard(cardNo);
    deleteResources(inst.get());
    discard(inst);
    return M_ERR_FAIL;
  }
  inst->creating = 0;
  _mCardClear(&inst->card);
  (void)inst.release();  // owned by instanceTable until _mCloseInstance
  return M_OK;
}

void _mCloseInstance(int cardNo) {
  std::unique_ptr<CardInstance> inst(slotOf(cardNo));
  if (_mCardLost(inst.get())) {
    // Its kernel is gone and holds nothing of it; the channels may serve a new kernel by now,
    // where its registration ids and card number name others' entries.
    (void)mEndEvent(&inst->hint.intEvent);
    return;
  }
  _mCardClear(&inst->card);
  teardownInterrupt(inst.get());
  (void)mCardDevCloseCard(cardNo);
  deleteResources(inst.get());
}

DriverInfo* _mInstanceDriver(CardInstance* inst) { return &inst->driver; }

int _mDriverCardNo(const DriverInfo* dH) { return dH->drvrNo; }

}  // namespace kq
