// Generic unit operations: any unit kind, handle check, then one slot call or one field read.
#include "mUnit.h"

#include <algorithm>
#include <span>
#include <type_traits>

namespace {

// Handle check, then the slot; the slot's result unchanged.
template <typename... Args>
int callSlot(UnitInfo* uH, int (*UnitInfo::*slot)(UnitInfo*, Args...),
             std::type_identity_t<Args>... args) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  return (uH->*slot)(uH, args...);
}

std::span<void* const> subUnits(const UnitInfo* uH) {
  return {uH->units, static_cast<size_t>(std::max(uH->unitCnt, 0))};
}

}  // namespace

extern "C" {

int mUnitReset(UnitInfo* uH) { return callSlot(uH, &UnitInfo::Reset); }
int mUnitOpen(UnitInfo* uH, unsigned control) { return callSlot(uH, &UnitInfo::Open, control); }
int mUnitClose(UnitInfo* uH, unsigned control) { return callSlot(uH, &UnitInfo::Close, control); }
int mUnitControl(UnitInfo* uH, unsigned control) {
  return callSlot(uH, &UnitInfo::Control, control);
}

int mUnitGetOwnerCard(UnitInfo* uH, void** cH_) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  *cH_ = uH->card;
  return M_OK;
}

int mUnitGetUpperUnit(UnitInfo* uH, UnitInfo** uH_) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  *uH_ = static_cast<UnitInfo*>(uH->upper);
  return M_OK;
}

int mUnitGetSubUnitCount(UnitInfo* uH, int* count_) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  *count_ = uH->unitCnt;
  return M_OK;
}

int mUnitGetStatus(UnitInfo* uH, unsigned* sts_) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  // A closed unit refuses the refresh and keeps its stored word; either way sts is current.
  // A unit whose kernel is gone has no current word: that failure is the answer.
  if (uH->Control(uH, M_CONTROL_REFRESH) == M_ERR_DEVICE_IO) return M_ERR_DEVICE_IO;
  *sts_ = uH->sts;
  return M_OK;
}

int mUnitGetMode(UnitInfo* uH, unsigned* mode_) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  *mode_ = uH->mode;
  return M_OK;
}

int mUnitGetIoRes(UnitInfo* uH, unsigned* ioAdr_, int* size_) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  *ioAdr_ = uH->ioAdr;
  *size_ = uH->ioSize;
  return M_OK;
}

int mUnitGetMemRes(UnitInfo* uH, uint32_t* memAdr_, int* size_) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  *memAdr_ = uH->memAdr;
  *size_ = uH->memSize;
  return M_OK;
}

int mUnitGetIrqRes(UnitInfo* uH, int* irqNo_) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  *irqNo_ = uH->irqNo;
  return M_OK;
}

int mUnitGetDmaRes(UnitInfo* uH, int* dmaNo_) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  *dmaNo_ = uH->dmaNo;
  return M_OK;
}

int mUnitGetSubUnit(UnitInfo* uH, unsigned unitType, int unitNo, UnitInfo** uH_) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  if (uH->units == nullptr) return M_ERR_FAIL;  // tested before the count, even when it is 0
  for (void* entry : subUnits(uH)) {
    auto* sub = static_cast<UnitInfo*>(entry);
    if (sub->type == unitType && sub->unitNo == unitNo) {
      *uH_ = sub;
      return M_OK;
    }
  }
  return M_ERR_RANGE;
}

int mUnitGetSubUnitList(UnitInfo* uH, int index, UnitInfo** uH_) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  if (index < 0 || index >= uH->unitCnt) return M_ERR_RANGE;  // tested before the table
  if (uH->units == nullptr) return M_ERR_FAIL;
  *uH_ = static_cast<UnitInfo*>(subUnits(uH)[static_cast<size_t>(index)]);
  return M_OK;
}

void* _mGetCardFromUnit(void* uH) { return static_cast<UnitInfo*>(uH)->card; }

}  // extern "C"
