// Analog input unit calls: unit-kind check, then one slot call or one field read.
#include "mUntAin.h"

#include <type_traits>

namespace {

// Turns each analog input call into a call through a function pointer held in the unit's own
// record, so the record decides which code runs. Commands and setters go through callSlot, while
// the getters make the same unit-kind check and then copy fields straight out of the record. The
// cast to AinUnitInfo is sound only once that check has passed, so the check comes first in every
// exported call. Getter outputs are written only on success.
AinUnitInfo* ain(UnitInfo* uH) { return reinterpret_cast<AinUnitInfo*>(uH); }

// Unit-kind check, then the slot with the arguments unchanged; the slot's result unchanged.
template <typename... Args>
int callSlot(UnitInfo* uH, int (*AinUnitInfo::*slot)(UnitInfo*, Args...),
             std::type_identity_t<Args>... args) {
  // A unit of another kind leaves here with M_ERR_UNIT_TYPE, before its memory is read as an
  // AinUnitInfo.
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AIN); rc != M_OK) return rc;
  // The slot is a plain function pointer, not a member function, so uH is passed explicitly as its
  // first argument.
  return (ain(uH)->*slot)(uH, args...);
}

}  // namespace

extern "C" {

int mAinEnable(UnitInfo* uH) { return callSlot(uH, &AinUnitInfo::Enable); }
int mAinDisable(UnitInfo* uH) { return callSlot(uH, &AinUnitInfo::Disable); }
// Runs the AinReset slot, which is separate from the Reset slot that mUnitReset calls on the same
// unit.
int mAinReset(UnitInfo* uH) { return callSlot(uH, &AinUnitInfo::AinReset); }
int _mAinGet(UnitInfo* uH, unsigned short* data_) {
  return callSlot(uH, &AinUnitInfo::Get, data_);
}
int _mAinRead(UnitInfo* uH, int size, unsigned short* pBuf) {
  return callSlot(uH, &AinUnitInfo::Read, size, pBuf);
}
int mAinSelectChannel(UnitInfo* uH, int channel, int count) {
  return callSlot(uH, &AinUnitInfo::SelectChannel, channel, count);
}
int mAinSetTimeOut(UnitInfo* uH, unsigned int time) {
  return callSlot(uH, &AinUnitInfo::SetTimeOut, time);
}
int mAinSetGain(UnitInfo* uH, int gain) { return callSlot(uH, &AinUnitInfo::SetGain, gain); }
int mAinSetRange(UnitInfo* uH, int low, int high) {
  return callSlot(uH, &AinUnitInfo::SetRange, low, high);
}
int mAinSetBufferLimit(UnitInfo* uH, int limit) {
  return callSlot(uH, &AinUnitInfo::SetBufferLimit, limit);
}
int mAinTrigger(UnitInfo* uH) { return callSlot(uH, &AinUnitInfo::Trigger); }

int mAinGetSelectChannel(UnitInfo* uH, int* ch_, int* cnt_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AIN); rc != M_OK) return rc;
  *ch_ = ain(uH)->selCh;
  *cnt_ = ain(uH)->selCnt;
  return M_OK;
}

// Returns the curCh the record holds now; unlike mUnitGetStatus, no refresh is requested first.
int mAinGetCurChannel(UnitInfo* uH, int* channel_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AIN); rc != M_OK) return rc;
  *channel_ = ain(uH)->curCh;
  return M_OK;
}

int mAinGetChannelCount(UnitInfo* uH, int* cnt_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AIN); rc != M_OK) return rc;
  *cnt_ = ain(uH)->chCnt;
  return M_OK;
}

int mAinGetTimeOut(UnitInfo* uH, unsigned int* time_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AIN); rc != M_OK) return rc;
  *time_ = ain(uH)->timeOut;
  return M_OK;
}

int mAinGetGain(UnitInfo* uH, int* gain_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AIN); rc != M_OK) return rc;
  *gain_ = ain(uH)->gain;
  return M_OK;
}

// Both limits come from the record without a slot call, so no result of the SetRange slot shows up
// here.
int mAinGetRange(UnitInfo* uH, int* low_, int* high_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AIN); rc != M_OK) return rc;
  *low_ = ain(uH)->rangeLow;
  *high_ = ain(uH)->rangeHigh;
  return M_OK;
}

int mAinGetBufferLimit(UnitInfo* uH, int* limit_) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_AIN); rc != M_OK) return rc;
  *limit_ = ain(uH)->bufLimit;
  return M_OK;
}

}  // extern "C"
