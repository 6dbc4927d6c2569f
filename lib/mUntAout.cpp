// Analog output unit calls: unit-kind check, then one slot call or one field read.
#include "mUntAout.h"

#include <type_traits>

namespace {

// Routes analog output calls to the function pointers stored in the unit's record and answers
// queries from the record's fields. Commands and setters share callSlot; getters repeat its
// unit-kind check and never enter a slot. The record may be viewed as an AoutUnitInfo only after
// that check, which is why it opens each exported call.
AoutUnitInfo* aout(UnitInfo* uH) { return reinterpret_cast<AoutUnitInfo*>(uH); }

// Unit-kind check, then the slot with the arguments unchanged; the slot's result unchanged.
template <typename... Args>
int callSlot(UnitInfo* uH, int (*AoutUnitInfo::*slot)(UnitInfo*, Args...),
             std::type_identity_t<Args>... args) {
  // An analog input unit fails here with M_ERR_UNIT_TYPE, so its slots are never called through
  // this layout.
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AOUT); rc != M_OK) return rc;
  return (aout(uH)->*slot)(uH, args...);
}

}  // namespace

extern "C" {

int mAoutEnable(UnitInfo* uH) { return callSlot(uH, &AoutUnitInfo::Enable); }
int mAoutDisable(UnitInfo* uH) { return callSlot(uH, &AoutUnitInfo::Disable); }
// AoutReset is a different slot from the general Reset reached through mUnitReset.
int mAoutReset(UnitInfo* uH) { return callSlot(uH, &AoutUnitInfo::AoutReset); }
int _mAoutPut(UnitInfo* uH, unsigned short data) {
  return callSlot(uH, &AoutUnitInfo::Put, data);
}
// Size and buffer go to the slot as given; no limit is applied at this level.
int _mAoutWrite(UnitInfo* uH, int size, unsigned short* pBuf) {
  return callSlot(uH, &AoutUnitInfo::Write, size, pBuf);
}
int mAoutSetTimeOut(UnitInfo* uH, unsigned int time) {
  return callSlot(uH, &AoutUnitInfo::SetTimeOut, time);
}
int mAoutSetGain(UnitInfo* uH, int gain) { return callSlot(uH, &AoutUnitInfo::SetGain, gain); }
int mAoutSetRange(UnitInfo* uH, int low, int high) {
  return callSlot(uH, &AoutUnitInfo::SetRange, low, high);
}
int mAoutSetBufferLimit(UnitInfo* uH, int limit) {
  return callSlot(uH, &AoutUnitInfo::SetBufferLimit, limit);
}
int mAoutTrigger(UnitInfo* uH) { return callSlot(uH, &AoutUnitInfo::Trigger); }

// On a failed check the caller's time_ keeps its old value, as do the outputs of the getters
// below.
int mAoutGetTimeOut(UnitInfo* uH, unsigned int* time_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AOUT); rc != M_OK) return rc;
  *time_ = aout(uH)->timeOut;
  return M_OK;
}

int mAoutGetGain(UnitInfo* uH, int* gain_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AOUT); rc != M_OK) return rc;
  *gain_ = aout(uH)->gain;
  return M_OK;
}

int mAoutGetRange(UnitInfo* uH, int* low_, int* high_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AOUT); rc != M_OK) return rc;
  *low_ = aout(uH)->rangeLow;
  *high_ = aout(uH)->rangeHigh;
  return M_OK;
}

int mAoutGetBufferLimit(UnitInfo* uH, int* limit_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AOUT); rc != M_OK) return rc;
  *limit_ = aout(uH)->bufLimit;
  return M_OK;
}

}  // extern "C"
