// rate_plan.cpp - a requested frame rate to the card's clock steps or to software pacing.
#include <algorithm>
#include <cmath>

#include "qelacq.h"

namespace {

constexpr double kUsPerSec = 1e6;
// The slowest rate the clock makes after rounding to whole steps: 1024.5 steps round down.
constexpr double kClockSlowestSteps = QEL_ACQ_CLOCK_MAX_STEPS + 0.5;

}  // namespace

extern "C" int qelAcqPlanRate(double hz, QelAcqRatePlan* plan_) {
  if (plan_ == nullptr) return QEL_ACQ_E_ARGUMENT;
  // The comparisons are written so that NaN fails them.
  if (!(hz >= QEL_ACQ_RATE_MIN_HZ && hz <= QEL_ACQ_RATE_MAX_HZ)) return QEL_ACQ_E_RATE;
  const double steps = kUsPerSec / QEL_ACQ_CLOCK_STEP_US / hz;
  QelAcqRatePlan p{};
  if (steps < kClockSlowestSteps) {
    const auto n = static_cast<uint32_t>(std::max(1.0, std::round(steps)));
    p.pacing = QEL_ACQ_PACING_CLOCK;
    p.periodUs = n * QEL_ACQ_CLOCK_STEP_US;
    p.rateHz = kUsPerSec / p.periodUs;
  } else {
    p.pacing = QEL_ACQ_PACING_SOFTWARE;
    p.periodUs = 0;
    p.rateHz = hz;
  }
  *plan_ = p;
  return 0;
}
