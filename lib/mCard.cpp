// Card operations: handle check, then one slot call or one field read; unit search and listing;
// the card of an existing driver.
#include "mCard.h"

#include <algorithm>
#include <span>
#include <type_traits>

#include "mDriver.h"

namespace {

// Handle check, then the slot; the slot's result unchanged.
template <typename... Args>
int callSlot(CardInfo* cH, int (*CardInfo::*slot)(CardInfo*, Args...),
             std::type_identity_t<Args>... args) {
  if (const int rc = _mObjCheck(cH, M_MARK_CARD); rc != M_OK) return rc;
  return (cH->*slot)(cH, args...);
}

std::span<UnitInfo* const> cardUnits(const CardInfo* cH) {
  return {cH->units, static_cast<size_t>(std::max(cH->unitCnt, 0))};
}

// True when off indexes a resource table of the card.
template <typename T, size_t N>
bool inTable(const T (&)[N], int off) {
  return off >= 0 && static_cast<size_t>(off) < N;
}

}  // namespace

extern "C" {

int mCardReset(CardInfo* cH) { return callSlot(cH, &CardInfo::Reset); }
int mCardOpen(CardInfo* cH, unsigned control) { return callSlot(cH, &CardInfo::Open, control); }
int mCardClose(CardInfo* cH, unsigned control) { return callSlot(cH, &CardInfo::Close, control); }
int mCardControl(CardInfo* cH, unsigned control) {
  return callSlot(cH, &CardInfo::Control, control);
}

int _mCardGetOwnerDriver(CardInfo* cH, void** dH_) {
  if (const int rc = _mObjCheck(cH, M_MARK_CARD); rc != M_OK) return rc;
  *dH_ = cH->driver;
  return M_OK;
}

int mCardGetUnitCount(CardInfo* cH, int* count_) {
  if (const int rc = _mObjCheck(cH, M_MARK_CARD); rc != M_OK) return rc;
  *count_ = cH->unitCnt;
  return M_OK;
}

int mCardGetStatus(CardInfo* cH, unsigned* sts_) {
  if (const int rc = _mObjCheck(cH, M_MARK_CARD); rc != M_OK) return rc;
  // A closed card refuses the refresh and keeps its stored word; either way sts is current.
  // A card whose kernel is gone has no current word: that failure is the answer.
  if (cH->Control(cH, M_CONTROL_REFRESH) == M_ERR_DEVICE_IO) return M_ERR_DEVICE_IO;
  *sts_ = cH->sts;
  return M_OK;
}

int mCardGetMode(CardInfo* cH, unsigned* mode_) {
  if (const int rc = _mObjCheck(cH, M_MARK_CARD); rc != M_OK) return rc;
  *mode_ = cH->mode;
  return M_OK;
}

int mCardGetIoRes(CardInfo* cH, int off, unsigned* ioAdr_, int* size_) {
  if (const int rc = _mObjCheck(cH, M_MARK_CARD); rc != M_OK) return rc;
  if (!inTable(cH->ioAdr, off)) return M_ERR_RANGE;
  *ioAdr_ = cH->ioAdr[off];
  *size_ = cH->ioSize[off];
  return M_OK;
}

int mCardGetMemRes(CardInfo* cH, int off, uint32_t* memAdr_, int* size_) {
  if (const int rc = _mObjCheck(cH, M_MARK_CARD); rc != M_OK) return rc;
  if (!inTable(cH->memAdr, off)) return M_ERR_RANGE;
  *memAdr_ = cH->memAdr[off];
  *size_ = cH->memSize[off];
  return M_OK;
}

int mCardGetIrqRes(CardInfo* cH, int off, int* irqNo_) {
  if (const int rc = _mObjCheck(cH, M_MARK_CARD); rc != M_OK) return rc;
  if (!inTable(cH->irqNo, off)) return M_ERR_RANGE;
  *irqNo_ = cH->irqNo[off];
  return M_OK;
}

int mCardGetDmaRes(CardInfo* cH, int off, int* dmaNo_) {
  if (const int rc = _mObjCheck(cH, M_MARK_CARD); rc != M_OK) return rc;
  if (!inTable(cH->dmaNo, off)) return M_ERR_RANGE;
  *dmaNo_ = cH->dmaNo[off];
  return M_OK;
}

int mCardGetUnit(CardInfo* cH, unsigned unitType, int unitNo, UnitInfo** uH_) {
  if (const int rc = _mObjCheck(cH, M_MARK_CARD); rc != M_OK) return rc;
  if (cH->units == nullptr) return M_ERR_FAIL;  // tested before the count, even when it is 0
  for (UnitInfo* unit : cardUnits(cH)) {
    if (unit->type == unitType && unit->unitNo == unitNo) {
      *uH_ = unit;
      return M_OK;
    }
  }
  return M_ERR_RANGE;
}

int mCardGetUnitList(CardInfo* cH, int index, UnitInfo** uH_) {
  if (const int rc = _mObjCheck(cH, M_MARK_CARD); rc != M_OK) return rc;
  if (index < 0 || index >= cH->unitCnt) return M_ERR_RANGE;  // tested before the table
  if (cH->units == nullptr) return M_ERR_FAIL;
  *uH_ = cardUnits(cH)[static_cast<size_t>(index)];
  return M_OK;
}

int mLocateCard(unsigned cardType, int cardNo, CardInfo** cH_) {
  DriverInfo* dH = nullptr;
  if (mLocateDriver(cardType, cardNo, &dH) != M_OK) return M_ERR_LOCATE;
  *cH_ = _mGetCardFromDriver(dH);
  return M_OK;
}

void* _mGetDriverFromCard(void* cH) { return static_cast<CardInfo*>(cH)->driver; }

}  // extern "C"
