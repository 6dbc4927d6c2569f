// Clock unit calls: unit-kind check, then one slot call.
#include "mUntClk.h"

#include <type_traits>

namespace {

// Unit-kind check, then the slot with the arguments unchanged; the slot's result unchanged.
template <typename... Args>
int callSlot(UnitInfo* uH, int (*ClockUnitInfo::*slot)(UnitInfo*, Args...),
             std::type_identity_t<Args>... args) {
  if (const int rc = _mObjCheckUnit(uH, M_UNIT_CLOCK); rc != M_OK) return rc;
  return (reinterpret_cast<ClockUnitInfo*>(uH)->*slot)(uH, args...);
}

}  // namespace

extern "C" {

int mClockStart(UnitInfo* uH) { return callSlot(uH, &ClockUnitInfo::Start); }
int mClockStop(UnitInfo* uH) { return callSlot(uH, &ClockUnitInfo::Stop); }
int mClockReset(UnitInfo* uH) { return callSlot(uH, &ClockUnitInfo::ClockReset); }
int mClockGetCount(UnitInfo* uH, unsigned int* data_) {
  return callSlot(uH, &ClockUnitInfo::GetCount, data_);
}
int mClockSetRate(UnitInfo* uH, unsigned int time) {
  return callSlot(uH, &ClockUnitInfo::SetRate, M_CLOCK_RATE_PERIOD, time);
}
int mClockSetRateFreq(UnitInfo* uH, unsigned int freq) {
  return callSlot(uH, &ClockUnitInfo::SetRate, M_CLOCK_RATE_FREQ, freq);
}

}  // extern "C"
