// session.cpp - open, settings, start, stop and close of a local card, and the read entry
// point that hands over to the pacing of the card.
#include "session.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "clock_time.h"

#ifndef QEL_ACQ_KIT_VERSION
#define QEL_ACQ_KIT_VERSION "unknown"
#endif

namespace qelacq {

// The gap takes nextFrame as its index before nextFrame moves, so it names the first missing
// frame: at nextFrame 50 a length of 3 records {50, 3} and the next frame delivered is 53.
// pendingLost adds up until a read takes it over, while the counts in stats stand until the next
// start.
void addGap(LocalCard& a, uint64_t length, int cause) {
  if (length == 0) return;
  a.gaps.push_back(QelAcqGap{a.nextFrame, length, cause});
  a.nextFrame += length;
  a.pendingLost += length;
  a.stats.framesLost += length;
  a.stats.gaps = a.gaps.size();
}

}  // namespace qelacq

namespace {

using namespace qelacq;

constexpr double kDefaultRateHz = 1000.0;
constexpr double kMvPerV = 1000.0;

// Reads gain and range back from the unit, so volts follow what the card reports.
int refreshScale(LocalCard& a) {
  int gain = 0, low = 0, high = 0, rc;
  if ((rc = mAinGetGain(a.ain, &gain)) != M_OK) return rc;
  if ((rc = mAinGetRange(a.ain, &low, &high)) != M_OK) return rc;
  // Stored only once both queries have succeeded, so a failed one leaves the previous scale whole.
  a.info.gain = gain;
  a.info.rangeLowMv = low;
  a.info.rangeHighMv = high;
  // Volts at the input for one code step, with the gain divided out: a range of -5000 to 5000 mV
  // at gain 2 gives 10 V / M_KQ_CODE_STEPS / 2. kMvPerV is a double, so the division keeps
  // fractions of a volt. A gain of 0 or less counts as 1.
  a.info.voltsPerCode = (high - low) / kMvPerV / M_KQ_CODE_STEPS / (gain > 0 ? gain : 1);
  return 0;
}

// Undoes as much of openCard as was reached: the card only when mCardOpen succeeded, the driver
// only when there is one. The card goes first because its handle came from the driver. Both marks
// are cleared, so a second call does nothing.
void closeCard(LocalCard& a) {
  if (a.cardOpen) mCardClose(a.card, M_KQ_CARD_POLLED);
  a.cardOpen = false;
  if (a.driver != nullptr) mCloseDriver(a.driver);
  a.driver = nullptr;
}

// On failure this returns with whatever it had opened still open; openLocal then calls closeCard
// to release it.
int openCard(LocalCard& a, int card, uint32_t port, int irq) {
  QelClearFailureReason();
  int rc = mOpenDriver(M_KQ_CARD_TYPE, card, port, 0, irq, 0, &a.driver);
  if (rc != M_OK) {
    a.driver = nullptr;
    // Only the general M_ERR_OPEN is worth a diagnosis. Its answer replaces the status; 0 means no
    // better cause was found and M_ERR_OPEN stands.
    if (rc == M_ERR_OPEN) {
      const int why = diagnoseOpen(card, port, irq);
      if (why != 0) rc = why;
    }
    setReason(openReason(rc, card, port, irq));
    return rc;
  }
  if ((rc = mDriverGetCard(a.driver, &a.card)) != M_OK) return rc;
  if ((rc = mCardOpen(a.card, M_KQ_CARD_POLLED)) != M_OK) return rc;
  a.cardOpen = true;
  if ((rc = mCardGetUnit(a.card, M_UNIT_AIN, M_KQ_UNIT_NO_AIN, &a.ain)) != M_OK) return rc;
  if ((rc = mCardGetUnit(a.card, M_UNIT_CLOCK, M_KQ_UNIT_NO_CLOCK, &a.clock)) != M_OK) return rc;
  if ((rc = mAinGetChannelCount(a.ain, &a.info.channelCount)) != M_OK) return rc;
  return refreshScale(a);
}

}  // namespace

namespace qelacq {

// The new card reaches *dev_ only when every step succeeded; on a failure *dev_ keeps its old
// value and the card is closed and deleted here. closeLocal is the counterpart that frees it.
int openLocal(int card, uint32_t port, int irq, QelAcqDevice** dev_) {
  if (dev_ == nullptr || card < M_KQ_CARD_NO_MIN || card > M_KQ_CARD_NO_MAX || irq < 0)
    return QEL_ACQ_E_ARGUMENT;
  auto* a = new (std::nothrow) LocalCard;
  if (a == nullptr) return QEL_ACQ_E_NO_MEMORY;
  a->info.card = card;
  a->info.port = port;
  a->info.irq = irq;
  int rc = openCard(*a, card, port, irq);
  // A fresh card has info.channels 0, so the shortcut for a repeated selection does not apply and
  // channel 0 is really selected on the card.
  if (rc == 0) rc = localSetChannels(a, 0, 0);
  if (rc == 0) rc = localSetRate(a, kDefaultRateHz, nullptr);
  if (rc != 0) {
    closeCard(*a);
    delete a;
    return rc;
  }
  std::snprintf(a->info.kitVersion, sizeof a->info.kitVersion, "%s", QEL_ACQ_KIT_VERSION);
  hostVersion(a->info.hostVersion, sizeof a->info.hostVersion);
  *dev_ = a;
  return 0;
}

// Order matters: the acquisition and the interrupt still need the card's handles, so both end
// before closeCard. Their statuses are dropped, because the card is deleted whatever they say.
// Null is accepted and does nothing.
int closeLocal(LocalCard* a) {
  if (a == nullptr) return 0;
  localStop(a);
  localSetInterrupt(a, 0);
  closeCard(*a);
  delete a;
  return 0;
}

int localSetChannels(LocalCard* a, int first, int last) {
  if (a == nullptr) return QEL_ACQ_E_ARGUMENT;
  if (a->info.running) return QEL_ACQ_E_RUNNING;
  // The second upper limit holds even if the card reports more channels: LocalCard::carry has room
  // for M_KQ_AIN_CHANNELS samples of one frame.
  if (first < 0 || last < first || last >= a->info.channelCount || last >= M_KQ_AIN_CHANNELS)
    return QEL_ACQ_E_CHANNELS;
  // The card keeps its selection; a burst that repeats its settings costs no round trip.
  if (a->info.channels > 0 && first == a->info.firstChannel && last == a->info.lastChannel) return 0;
  // The card takes a first channel and a count, so channels 2 to 5 are passed as 2 and 4. The
  // settings in info change only after the card has accepted them.
  const int rc = mAinSelectChannel(a->ain, first, last - first + 1);
  if (rc == M_ERR_RANGE) return QEL_ACQ_E_CHANNELS;
  if (rc != M_OK) return rc;
  a->info.firstChannel = first;
  a->info.lastChannel = last;
  a->info.channels = last - first + 1;
  return 0;
}

int localSetGain(LocalCard* a, int gain) {
  if (a == nullptr) return QEL_ACQ_E_ARGUMENT;
  if (a->info.running) return QEL_ACQ_E_RUNNING;
  if (gain != M_KQ_AIN_GAIN_1 && gain != M_KQ_AIN_GAIN_2 && gain != M_KQ_AIN_GAIN_4 &&
      gain != M_KQ_AIN_GAIN_8)
    return QEL_ACQ_E_GAIN;
  if (gain == a->info.gain) return 0;  // read back from the card at open and at every change
  const int rc = mAinSetGain(a->ain, gain);
  if (rc != M_OK) return rc;
  return refreshScale(*a);
}

// Plans the rate without touching the card; localStart programs the clock from the stored plan. A
// rate the planner refuses leaves the previous plan in force. actualHz_ gets the planned rate,
// which may differ from hz.
int localSetRate(LocalCard* a, double hz, double* actualHz_) {
  if (a == nullptr) return QEL_ACQ_E_ARGUMENT;
  if (a->info.running) return QEL_ACQ_E_RUNNING;
  QelAcqRatePlan plan{};
  const int rc = qelAcqPlanRate(hz, &plan);
  if (rc != 0) return rc;
  a->info.requestedRateHz = hz;
  a->info.rate = plan;
  if (actualHz_ != nullptr) *actualHz_ = plan.rateHz;
  return 0;
}

int localGetInfo(const LocalCard* a, QelAcqInfo* info_) {
  if (a == nullptr || info_ == nullptr) return QEL_ACQ_E_ARGUMENT;
  *info_ = a->info;
  return 0;
}

int localStart(LocalCard* a) {
  if (a == nullptr) return QEL_ACQ_E_ARGUMENT;
  if (a->info.running) return QEL_ACQ_E_RUNNING;
  const bool clocked = a->info.rate.pacing == QEL_ACQ_PACING_CLOCK;
  int rc;
  if (clocked) {
    if ((rc = mClockSetRate(a->clock, a->info.rate.periodUs)) != M_OK) return rc;
    a->periodNs = static_cast<int64_t>(a->info.rate.periodUs) * kNsPerUs;
  } else {
    // Rounded to whole nanoseconds: 3 Hz gives 333333333. Software reads take each frame's due
    // time as refNs plus its index times this period.
    a->periodNs = static_cast<int64_t>(std::llround(kNsPerSec / a->info.rate.rateHz));
  }
  if ((rc = mAinEnable(a->ain)) != M_OK) return rc;
  // The clock started on an enabled input loads its period and paces at once; started first,
  // the enable would write the control register the clock had just written.
  if (clocked && (rc = mClockStart(a->clock)) != M_OK) {
    // Takes back the enable, so that a start that failed at the clock does not leave the input on
    // while running is still 0.
    mAinDisable(a->ain);
    return rc;
  }
  // Clock pacing converts frame 0 with the trigger that ends the clock's start.
  a->refNs = monotonicNs();
  // Taken right after refNs, so startUtc and startMonotonicNs name the same moment on two clocks.
  const int64_t wall = realtimeNs();
  a->refFrame = 0;
  a->nextFrame = 0;
  a->pendingLost = 0;
  a->carryCount = 0;
  a->drainIntervalNs = 0;
  // Counters and gaps are reset here and not in localStop, so they can still be queried after a
  // stop, until the next start.
  a->stats = QelAcqStats{};
  a->gaps.clear();
  a->info.startMonotonicNs = a->refNs;
  formatUtc(wall, a->info.startUtc, sizeof a->info.startUtc);
  a->info.running = 1;
  return 0;
}

int localStop(LocalCard* a) {
  if (a == nullptr) return QEL_ACQ_E_ARGUMENT;
  if (!a->info.running) return 0;
  // Cleared before the card is asked, so the acquisition counts as stopped even when a call below
  // fails, and a second stop returns 0 at once. Both calls are made in any case; an error of the
  // clock takes precedence over one of the input.
  a->info.running = 0;
  // The clock first: stopped after the input, it would write the control register again with
  // the value the disable had left.
  int rc = M_OK;
  if (a->info.rate.pacing == QEL_ACQ_PACING_CLOCK) rc = mClockStop(a->clock);
  const int rc2 = mAinDisable(a->ain);
  return rc != M_OK ? rc : rc2;
}

int localRead(LocalCard* a, uint16_t* codes, double* times, uint32_t maxFrames, int timeoutMs,
              QelAcqRead* r_) {
  if (a == nullptr || codes == nullptr || maxFrames == 0) return QEL_ACQ_E_ARGUMENT;
  if (!a->info.running) return QEL_ACQ_E_STOPPED;
  const int64_t now = monotonicNs();
  // A negative timeout waits without limit; 0 puts the deadline at now.
  const int64_t deadline = timeoutMs < 0 ? kNever : now + timeoutMs * kNsPerMs;
  QelAcqRead r{};
  const int n = a->info.rate.pacing == QEL_ACQ_PACING_CLOCK
                    ? readClock(*a, codes, times, maxFrames, deadline, r)
                    : readSoftware(*a, codes, times, maxFrames, deadline, r);
  // A failed read leaves *r_ and framesDelivered as they were.
  if (n < 0) return n;
  a->stats.framesDelivered += static_cast<uint64_t>(n);
  if (r_ != nullptr) *r_ = r;
  return n;
}

int localGetStats(const LocalCard* a, QelAcqStats* stats_) {
  if (a == nullptr || stats_ == nullptr) return QEL_ACQ_E_ARGUMENT;
  *stats_ = a->stats;
  return 0;
}

int localGetGap(const LocalCard* a, uint64_t index, QelAcqGap* gap_) {
  if (a == nullptr || gap_ == nullptr || index >= a->gaps.size()) return QEL_ACQ_E_ARGUMENT;
  *gap_ = a->gaps[index];
  return 0;
}

}  // namespace qelacq
