// local_units.cpp - the local card's outputs and interrupt: the kit's units of the same card,
// reached through the card record the local backend keeps.
#include "session.h"

namespace qelacq {

namespace {

int unit(LocalCard& a, unsigned type, int no, UnitInfo*& u) { return mCardGetUnit(a.card, type, no, &u); }

// A non-null hint stands for an armed unit: it is stored only after both the lookup and the arm
// returned 0, so a failed try leaves it null and the next call starts over.
int armed(LocalCard& a) {
  if (a.hint != nullptr) return 0;
  UnitInfo* u = nullptr;
  int s = unit(a, M_UNIT_HINT, M_KQ_UNIT_NO_HINT, u);
  if (s == 0) s = mUnitControl(u, M_KQ_HINT_ARM);
  if (s == 0) a.hint = u;
  return s;
}

}  // namespace

int localSetOutput(LocalCard* a, int index, uint16_t code) {
  if (index < 0 || index >= M_KQ_AOUT_UNITS) return QEL_ACQ_E_ARGUMENT;
  UnitInfo* u = nullptr;
  int s = unit(*a, M_UNIT_AOUT, M_KQ_UNIT_NO_AOUT1 + index, u);
  // The flag is set only once the enable returned 0, so a failed enable is tried again at the next
  // write.
  if (s == 0 && !a->aoutEnabled[index]) {
    s = mAoutEnable(u);
    if (s == 0) a->aoutEnabled[index] = true;
  }
  if (s == 0) s = _mAoutPut(u, code);
  // Positive results of the put count as success and become 0.
  return s < 0 ? s : 0;
}

int localOutputRange(LocalCard* a, int index, int* lowMv_, int* highMv_) {
  if (index < 0 || index >= M_KQ_AOUT_UNITS) return QEL_ACQ_E_ARGUMENT;
  UnitInfo* u = nullptr;
  const int s = unit(*a, M_UNIT_AOUT, M_KQ_UNIT_NO_AOUT1 + index, u);
  return s != 0 ? s : mAoutGetRange(u, lowMv_, highMv_);
}

int localSetInterrupt(LocalCard* a, int on) {
  if (on != 0) return armed(*a);
  if (a->hint == nullptr) return 0;
  UnitInfo* u = a->hint;
  // Cleared before the disarm, so whatever that returns, the next arm looks the unit up and arms
  // it again.
  a->hint = nullptr;
  return mUnitControl(u, M_KQ_HINT_DISARM);
}

int localWaitInterrupt(LocalCard* a, int timeoutMs, unsigned* count_) {
  int s = armed(*a);
  if (s == 0) s = mHintWaitTrigger(a->hint, timeoutMs);
  // A time-out returns here, with *count_ untouched and hint still set.
  if (s != 0) return s;
  unsigned status = 0, count = 0;
  s = mHintGetStatus(a->hint, &status, &count);
  if (s == 0 && count_ != nullptr) *count_ = count;
  return s;
}

}  // namespace qelacq
