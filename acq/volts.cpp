// volts.cpp - codes to volts with the gain and the range the card reports.
#include "kq7420.h"
#include "qelacq.h"

namespace {

constexpr double kMvPerV = 1000.0;

}  // namespace

extern "C" double qelAcqCodeToVolts(uint16_t code, int gain, int lowMv, int highMv) {
  if (gain <= 0) gain = 1;
  const auto s = static_cast<int16_t>(code & QEL_ACQ_CODE_DATA_MASK);
  const double spanV = (highMv - lowMv) / kMvPerV;
  const double midV = (highMv + lowMv) / 2.0 / kMvPerV;
  return (midV + s * spanV / M_KQ_CODE_STEPS) / gain;
}
