// Interrupt unit calls: unit-kind check, then one slot call.
#include "mUntHint.h"

#include <type_traits>

namespace {

// Unit-kind check, then the slot with the arguments unchanged; the slot's result unchanged.
template <typename... Args>
int callSlot(UnitInfo* uH, int (*HintUnitInfo::*slot)(UnitInfo*, Args...),
             std::type_identity_t<Args>... args) {
  // Has to precede the cast below, which is valid only for a unit whose type is M_UNIT_HINT.
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_HINT); rc != M_OK) return rc;
  return (reinterpret_cast<HintUnitInfo*>(uH)->*slot)(uH, args...);
}

}  // namespace

extern "C" {

// Written out instead of using callSlot because the handler test sits between the unit check and
// the slot call. A bad handle is therefore reported ahead of a null handler.
int mHintAttachHandler(UnitInfo* uH, mHintHandler handler_, void* data_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_HINT); rc != M_OK) return rc;
  // Null is refused rather than taken as a request to detach; mHintDetachHandler does that.
  if (handler_ == nullptr) return M_ERR_RANGE;
  // data_ is handed on untouched and may be null.
  return reinterpret_cast<HintUnitInfo*>(uH)->AttachHandler(uH, handler_, data_);
}
int mHintDetachHandler(UnitInfo* uH) { return callSlot(uH, &HintUnitInfo::DetachHandler); }
int mHintWaitTrigger(UnitInfo* uH, int timeOut) {
  return callSlot(uH, &HintUnitInfo::WaitTrigger, timeOut);
}
int mHintGetStatus(UnitInfo* uH, unsigned int* status_, unsigned int* count_) {
  return callSlot(uH, &HintUnitInfo::GetStatus, status_, count_);
}
// Only uH is checked here; puH, the second unit, goes to the slot as given.
int mHintSetPortMask(UnitInfo* uH, UnitInfo* puH, int portOff, unsigned int xorVal,
                     unsigned int andVal, unsigned int chkVal) {
  return callSlot(uH, &HintUnitInfo::SetPortMask, puH, portOff, xorVal, andVal, chkVal);
}
int mHintResetPortMask(UnitInfo* uH) { return callSlot(uH, &HintUnitInfo::ResetPortMask); }
int mHintSetCountMask(UnitInfo* uH, unsigned int count) {
  return callSlot(uH, &HintUnitInfo::SetCountMask, count);
}
int mHintResetCountMask(UnitInfo* uH) { return callSlot(uH, &HintUnitInfo::ResetCountMask); }
// The offset is not range-checked at this level, so the slot's result is the only word on whether
// it was accepted.
int mHintSetWorkData(UnitInfo* uH, int off, unsigned int data) {
  return callSlot(uH, &HintUnitInfo::SetWorkData, off, data);
}
int mHintGetWorkData(UnitInfo* uH, int off, unsigned int* data_) {
  return callSlot(uH, &HintUnitInfo::GetWorkData, off, data_);
}

}  // extern "C"
