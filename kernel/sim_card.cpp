// sim_card.cpp - signal functions, the register model and the time-driven producer.
#include "sim_card.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "clock.h"

namespace qelk {

namespace {

// Simulates an acquisition card whose clock advances only through the times its callers pass in.
// Register accesses, draining, resets, input changes and faults first call catchUp(), which
// replays the conversions and pacing ticks due by then under the old settings; only then does the
// new action take effect. A trigger or tick goes through startPass(), convert(), sample() and
// push() into the FIFO, which drain() empties, while raise() counts interrupts for
// takeInterrupts(). A snapshot taken at acquisition start lets the first software trigger rewind
// and rebuild the frames made since. kNever stands for no event due, so std::min picks the other
// one.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int32_t kFullScaleMv = 10000;
constexpr int64_t kHalfLsbPerFullScale = 65536;  // signals are kept in units of 10 V / 65536
constexpr uint16_t kConverterLowBits = 0x7;
constexpr uint16_t kUnpluggedWord = 0xFFFF;       // nothing decodes the ports: an empty bus      // a 13-bit converter leaves these 0
constexpr int kDcStepMv = 1250;                  // default DC level of channel c: c x 1250 - 10000

// Integer division: exact only while kFinePerVolt10 is a multiple of 65536.
constexpr int64_t kFinePerUnit = kFinePerVolt10 / kHalfLsbPerFullScale;

// An output code as a signal: bipolar is two's complement over +-10 V, unipolar 0..10 V.
int64_t outputUnits(uint16_t code, bool bipolar) {
  // Code 0x4000 is 16384: bipolar gives 32768 units, 5 V, and unipolar 16384 units, 2.5 V.
  return bipolar ? 2 * static_cast<int64_t>(static_cast<int16_t>(code)) : static_cast<int64_t>(code);
}

}  // namespace

std::vector<std::unique_ptr<CardModel>> simulatedCards(const std::vector<CardConfig>& cards) {
  std::vector<std::unique_ptr<CardModel>> out;
  for (const CardConfig& c : cards) out.push_back(std::make_unique<SimCard>(c));
  return out;
}

// At least one FIFO entry, because the ring indices are taken modulo its size.
SimCard::SimCard(const CardConfig& cfg) : cfg_(cfg), fifo_(std::max<uint32_t>(cfg.fifo, 1)) {
  noiseState_ ^= cfg.port;
  for (int ch = 0; ch < M_KQ_AIN_CHANNELS; ++ch) seedNoise(ch);
}

// A noise signal's own seed, else one drawn from the card's seed, port and channel.
void SimCard::seedNoise(int ch) {
  // Seed 0 counts as unset: the signal's own seed wins, then the first nonzero one among its noise
  // terms. Otherwise card seed 1, port 0x300 and channel 2 give 1 ^ 0x30000 ^ 2 = 0x30003.
  const InputSpec& in = cfg_.inputs[static_cast<size_t>(ch)];
  uint64_t seed = 0;
  if (in.kind == InputSpec::Kind::Noise) seed = in.seed;
  for (const InputSpec& t : in.terms)
    if (seed == 0 && t.kind == InputSpec::Kind::Noise) seed = t.seed;
  if (seed == 0) seed = cfg_.seed ^ (static_cast<uint64_t>(cfg_.port) << 8) ^ static_cast<uint64_t>(ch);
  chan_[static_cast<size_t>(ch)].noise.seed(seed);
}

// Samples due before nowNs still come from the old signal. The back-dating window closes, since a
// replay would put the new signal into old frames. The channel's conversion count and noise
// restart; the acquisition's time zero stays.
void SimCard::setInput(int ch, InputSpec in, int64_t nowNs) {
  catchUp(nowNs);
  startOpen_ = false;
  inputsSet_ = true;
  cfg_.inputs[static_cast<size_t>(ch)] = std::move(in);
  chan_[static_cast<size_t>(ch)].conversions = 0;
  seedNoise(ch);
}

double SimCard::outputVolts(int i) const {
  bool bipolar = i == 0 ? cfg_.bipolar1 : cfg_.bipolar2;
  return static_cast<double>(outputUnits(out_[static_cast<size_t>(i)], bipolar)) * kFullScaleMv / 1000.0 /
         static_cast<double>(kHalfLsbPerFullScale);
}

int64_t SimCard::periodNs() const {
  // The field counts down from the maximum: 0 gives the longest period, and each step up shortens
  // it by kClockStepNs.
  uint32_t field = ctl_ & M_KQ_CTL_PERIOD_MASK;
  uint32_t steps = field == 0 ? M_KQ_CLOCK_STEPS_MAX : M_KQ_CLOCK_STEPS_MAX - field;
  return static_cast<int64_t>(steps) * kClockStepNs;
}

int64_t SimCard::nextConvAt() const {
  // A conversion ends convUs after it begins: with 10 us each, index 2 is due 30 us after
  // passStart_.
  return busy_ ? passStart_ + static_cast<int64_t>(passIndex_ + 1) * cfg_.convUs * kNsPerUs : kNever;
}

uint16_t SimCard::status() const {
  uint16_t s = 0;
  if (ctl_ & M_KQ_CTL_ACQ_ON) s |= M_KQ_STS_ACQ_ON;
  if (!busy_) s |= M_KQ_STS_IDLE;
  if (fifoCount_ > 0) s |= M_KQ_STS_FIFO;
  if (overflow_) s |= M_KQ_STS_OVERFLOW;
  if (pending_) s |= M_KQ_STS_IRQ_PENDING;
  if (cfg_.channels == M_KQ_AIN_CHANNELS_FEW) s |= M_KQ_STS_8_CHANNELS;
  if (cfg_.bipolar1) s |= M_KQ_STS_BIPOLAR1;
  if (cfg_.bipolar2) s |= M_KQ_STS_BIPOLAR2;
  return s;
}

uint16_t SimCard::readReg(unsigned reg, int64_t nowNs) {
  catchUp(nowNs);
  // Checked after catching up, so the card's time moves on even while it is unplugged.
  if (unplugged_) return kUnpluggedWord;
  switch (reg) {
    case M_KQ_REG_STATUS:
      return status();
    case M_KQ_REG_TRIGGER:
      // A software trigger converts only while acquisition is on and the converter is idle.
      if ((ctl_ & M_KQ_CTL_ACQ_ON) && !busy_ && !backDateStartPass()) startPass(now_);
      // Even a trigger that converted nothing closes the window: a later one must not be
      // back-dated.
      startOpen_ = false;
      return 0;
    case M_KQ_REG_CLEAR:
      // A running pass goes on, and interrupts already counted in raised_ are still handed out.
      fifoHead_ = 0;
      fifoCount_ = 0;
      overflow_ = false;
      pending_ = false;
      return 0;
    default:
      return 0;
  }
}

void SimCard::writeReg(unsigned reg, uint16_t value, int64_t nowNs) {
  catchUp(nowNs);
  if (unplugged_) return;
  switch (reg) {
    case M_KQ_REG_CONTROL: {
      bool wasPacing = pacing_;
      int64_t oldPeriod = periodNs();
      // Only the off-to-on edge restarts time; rewriting the register during acquisition keeps the
      // signals' time zero.
      if (!(ctl_ & M_KQ_CTL_ACQ_ON) && (value & M_KQ_CTL_ACQ_ON)) {
        // Signals run from the start of acquisition, so a paced run sees the same samples each time.
        acqStart_ = now_;
        for (ChannelState& st : chan_) st.conversions = 0;
        startOpen_ = true;
        // What the samples depend on and change, saved so that backDateStartPass() can generate
        // them again from the start.
        startChan_ = chan_;
        startRamp_ = ramp_;
        startLost_ = lost_;
        startNoiseState_ = noiseState_;
      }
      ctl_ = value;
      pacing_ = (ctl_ & (M_KQ_CTL_PACING | M_KQ_CTL_ACQ_ON)) == (M_KQ_CTL_PACING | M_KQ_CTL_ACQ_ON);
      // Rewriting the same period keeps the tick phase. A new start or period puts the next tick
      // one full period from now.
      if (pacing_ && (!wasPacing || periodNs() != oldPeriod)) nextTick_ = now_ + periodNs();
      // The aborted pass never reaches passDone(), so it raises no end-of-pass interrupt.
      if (!(ctl_ & M_KQ_CTL_ACQ_ON)) busy_ = false;  // stopping acquisition aborts a pass
      break;
    }
    case M_KQ_REG_SCAN:
      scan_ = value;
      break;
    case M_KQ_REG_AOUT1:
      out_[0] = value;
      break;
    case M_KQ_REG_AOUT2:
      out_[1] = value;
      break;
    default:
      break;
  }
}

uint16_t SimCard::writeLatch(unsigned reg) const {
  switch (reg) {
    case M_KQ_REG_CONTROL: return ctl_;
    case M_KQ_REG_SCAN: return scan_;
    case M_KQ_REG_AOUT1: return out_[0];
    case M_KQ_REG_AOUT2: return out_[1];
    default: return 0;
  }
}

// The first software trigger of a paced acquisition converts at the start, before the ticks
// made since: frame 0 is the signals at their time zero, frame n at n periods.  Only while
// every sample since the start is still in the FIFO and each pass was instant and on time.
bool SimCard::backDateStartPass() {
  // With a conversion time, a loss or a stall, the samples in the FIFO would not match the replay
  // below.
  if (!startOpen_ || !pacing_ || cfg_.convUs != 0 || overflow_ || lost_ != startLost_ || lossPending_ > 0 ||
      stallUntil_ > acqStart_)
    return false;
  int first = scan_ & M_KQ_SCAN_FIRST_MASK;
  int last = (scan_ & M_KQ_SCAN_LAST_MASK) >> M_KQ_SCAN_LAST_SHIFT;
  const size_t len = (ctl_ & M_KQ_CTL_SCAN) && last >= first ? static_cast<size_t>(last - first + 1) : 1;
  // A remainder means that the FIFO does not hold whole passes of the current scan, so the ticks
  // cannot be counted from it.
  if (fifoCount_ % len != 0) return false;
  const int64_t ticks = static_cast<int64_t>(fifoCount_ / len);
  chan_ = startChan_;
  ramp_ = startRamp_;
  noiseState_ = startNoiseState_;
  fifoHead_ = 0;
  fifoCount_ = 0;
  // Runs to its end at once, as convUs is 0 and no stall reaches past acqStart_; it also fills
  // passCh_ for the loop below.
  startPass(acqStart_);
  // The ticks' passes again, at their own times, without raising their interrupts twice.
  for (int64_t j = ticks; j >= 1; --j) {
    // nextTick_ is the first tick not yet run. Start 0, period 100, trigger at 250: nextTick_ is
    // 300 and ticks is 2, giving times 100 and 200 after the frame at 0. If the added frame
    // overfills the FIFO, push() counts the newest samples as lost.
    const int64_t t = nextTick_ - j * periodNs();
    for (size_t i = 0; i < len; ++i) push(static_cast<uint16_t>(sample(passCh_[i], t)));
  }
  return true;
}

void SimCard::startPass(int64_t t) {
  int first = scan_ & M_KQ_SCAN_FIRST_MASK;
  int last = (scan_ & M_KQ_SCAN_LAST_MASK) >> M_KQ_SCAN_LAST_SHIFT;
  passLen_ = 0;
  // Without the scan bit, or with last below first, the pass converts the first channel alone.
  if ((ctl_ & M_KQ_CTL_SCAN) && last >= first) {
    for (int ch = first; ch <= last; ++ch) passCh_[passLen_++] = static_cast<uint8_t>(ch);
  } else {
    passCh_[passLen_++] = static_cast<uint8_t>(first);
  }
  passStart_ = std::max(t, stallUntil_);  // a stalled converter starts late
  passIndex_ = 0;
  busy_ = true;
  // An instant pass completes here; a timed or stalled one is left to catchUp().
  if (cfg_.convUs == 0 && passStart_ <= t) {
    while (busy_) convert(t);
  }
}

void SimCard::convert(int64_t t) {
  int ch = passCh_[passIndex_];
  // Sampled even when the result is thrown away, so ramps and conversion counts advance and the
  // gap stays visible.
  auto v = static_cast<uint16_t>(sample(ch, t));
  if (lossPending_ > 0) {
    overflow_ = true;
    ++lost_;
  } else {
    push(v);
  }
  ++passIndex_;
  bool last = passIndex_ >= passLen_;
  // One interrupt per sample; with either of the other two bits set, passDone() raises one per
  // pass instead.
  if ((ctl_ & M_KQ_CTL_IRQ_ENABLE) && !(ctl_ & (M_KQ_CTL_IRQ_PASS | M_KQ_CTL_IRQ_MODE))) raise(1);
  if (last) passDone();
}

void SimCard::passDone() {
  busy_ = false;
  // Counted in passes and lowered only at the end, so every sample of the pass is lost.
  if (lossPending_ > 0) --lossPending_;
  if ((ctl_ & M_KQ_CTL_IRQ_ENABLE) && (ctl_ & (M_KQ_CTL_IRQ_PASS | M_KQ_CTL_IRQ_MODE))) raise(1);
}

void SimCard::raise(uint32_t n) {
  pending_ = true;
  // Saturates instead of wrapping to a small count.
  raised_ = raised_ > std::numeric_limits<uint32_t>::max() - n ? std::numeric_limits<uint32_t>::max()
                                                               : raised_ + n;
}

uint32_t SimCard::takeInterrupts() {
  uint32_t n = raised_;
  raised_ = 0;
  // Drops are taken at hand-out: 5 raised with 3 to drop returns 2; 2 raised returns 0 and leaves
  // 1 to drop. The pending status bit is unaffected.
  uint32_t dropped = std::min(n, dropIrqs_);
  dropIrqs_ -= dropped;
  return n - dropped;
}

void SimCard::push(uint16_t v) {
  // When full, the new sample is lost and the older ones stay.
  if (fifoCount_ == fifo_.size()) {
    overflow_ = true;
    ++lost_;
    return;
  }
  fifo_[(fifoHead_ + fifoCount_) % fifo_.size()] = v;
  ++fifoCount_;
}

// The code the converter gives for channel ch at time t.
int16_t SimCard::sample(int ch, int64_t t) {
  if (cfg_.channels == M_KQ_AIN_CHANNELS_FEW) ch %= M_KQ_AIN_CHANNELS_FEW;
  const auto i = static_cast<size_t>(ch);
  const InputSpec& in = cfg_.inputs[i];
  ChannelState& st = chan_[i];
  // A fixed code bypasses gain, noise and the clearing of the low bits.
  if (in.kind == InputSpec::Kind::Code) {
    ++st.conversions;
    return static_cast<int16_t>(in.code);
  }
  if (in.kind == InputSpec::Kind::Ramp) {
    // One converter step per conversion of this channel: a gap shows a lost sample.
    ++st.conversions;
    // Codes run 0, 8, 16 and so on; after 8192 conversions the 16-bit value wraps to 0.
    uint32_t n = ramp_[i]++;
    return static_cast<int16_t>(static_cast<uint16_t>(n << 3));
  }
  int64_t out1 = outputUnits(out_[0], cfg_.bipolar1) * kFinePerUnit;
  int64_t out2 = outputUnits(out_[1], cfg_.bipolar2) * kFinePerUnit;
  int64_t fine = 0;
  // By default channels 0 and 1 read back the two outputs, and the others a fixed level: channel 2
  // is 2 x 1250 - 10000 = -7500 mV.
  if (in.kind == InputSpec::Kind::Default)
    fine = ch == 0 ? out1 : ch == 1 ? out2 : (ch * kDcStepMv - kFullScaleMv) * kFinePerVolt10 / kFullScaleMv;
  else
    fine = signalFine(in, t - acqStart_, st, out1, out2);
  // Counted after the signal is computed, so the first conversion sees a count of 0.
  ++st.conversions;
  int gain = 1 << ((scan_ & M_KQ_SCAN_GAIN_MASK) >> M_KQ_SCAN_GAIN_SHIFT);
  int64_t code = (fine * gain) >> kFineShift;  // floor: the converter truncates
  if (cfg_.noise > 0) {
    noiseState_ ^= noiseState_ << 13;
    noiseState_ ^= noiseState_ >> 7;
    noiseState_ ^= noiseState_ << 17;
    // Noise 3 takes the remainder modulo 7 and subtracts 3, adding -3 to 3 codes.
    code += static_cast<int64_t>(noiseState_ % (2 * static_cast<uint64_t>(cfg_.noise) + 1)) - cfg_.noise;
  }
  // Out-of-range signals stick at the end of the range instead of wrapping: 40000 becomes 32767,
  // then 32760 once the low bits are cleared.
  code = std::clamp<int64_t>(code, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
  uint16_t c = static_cast<uint16_t>(code);
  if (cfg_.noise == 0) c &= static_cast<uint16_t>(~kConverterLowBits);
  return static_cast<int16_t>(c);
}

void SimCard::catchUp(int64_t nowNs) {
  // An equal or earlier time changes nothing; the card's clock never runs back.
  if (nowNs <= now_) return;
  for (;;) {
    int64_t tConv = nextConvAt();
    int64_t tTick = pacing_ ? nextTick_ : kNever;
    int64_t t = std::min(tConv, tTick);
    if (t > nowNs) break;
    // On a tie the conversion goes first: a pass ending exactly at a tick frees the converter for
    // it.
    if (tConv <= tTick) {
      convert(tConv);
      continue;
    }
    if (fifoCount_ == fifo_.size() && !busy_) {
      // Full FIFO: every pass due until now only loses samples.  Count them in one step.
      int64_t ticks = (nowNs - nextTick_) / periodNs() + 1;
      int first = scan_ & M_KQ_SCAN_FIRST_MASK;
      int last = (scan_ & M_KQ_SCAN_LAST_MASK) >> M_KQ_SCAN_LAST_SHIFT;
      int len = (ctl_ & M_KQ_CTL_SCAN) && last >= first ? last - first + 1 : 1;
      for (int i = 0; i < len; ++i) {
        // Wraps channel numbers as sample() does, so the same counters advance.
        int ch = (first + i) % (cfg_.channels == M_KQ_AIN_CHANNELS_FEW ? M_KQ_AIN_CHANNELS_FEW : M_KQ_AIN_CHANNELS);
        ramp_[static_cast<size_t>(ch)] += static_cast<uint32_t>(ticks);
        chan_[static_cast<size_t>(ch)].conversions += static_cast<uint64_t>(ticks);
      }
      lost_ += static_cast<uint64_t>(ticks) * static_cast<uint64_t>(len);
      overflow_ = true;
      if (ctl_ & M_KQ_CTL_IRQ_ENABLE) {
        // 3 ticks over 4 channels raise 3 interrupts per pass or 12 per sample.
        uint64_t n = (ctl_ & (M_KQ_CTL_IRQ_PASS | M_KQ_CTL_IRQ_MODE)) ? static_cast<uint64_t>(ticks)
                                                              : static_cast<uint64_t>(ticks) * len;
        raise(static_cast<uint32_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max())));
      }
      // With nextTick_ 100, period 50 and nowNs 230, ticks is 130 / 50 + 1 = 3 and the next tick
      // is 250.
      nextTick_ += ticks * periodNs();
      continue;
    }
    // Moves on even if the converter is busy: a tick during a pass is skipped, not queued.
    nextTick_ += periodNs();
    if (!busy_) startPass(tTick);
  }
  now_ = nowNs;
}

size_t SimCard::drain(std::span<uint16_t> out, int64_t nowNs) {
  catchUp(nowNs);
  if (unplugged_) return 0;
  size_t n = std::min(out.size(), fifoCount_);
  // Samples already handed out cannot be rebuilt, so back-dating ends here.
  if (n > 0) startOpen_ = false;
  for (size_t i = 0; i < n; ++i) {
    out[i] = fifo_[fifoHead_];
    fifoHead_ = (fifoHead_ + 1) % fifo_.size();
  }
  fifoCount_ -= n;
  return n;
}

void SimCard::flush() {
  // The pending flag and uncollected interrupts survive a flush.
  startOpen_ = false;
  fifoHead_ = 0;
  fifoCount_ = 0;
  overflow_ = false;
}

void SimCard::reset(int64_t nowNs) {
  catchUp(nowNs);
  if (unplugged_) return;
  // The outputs keep their levels and injected faults stay in force, unlike in powerOn().
  ctl_ = 0;
  scan_ = 0;
  pacing_ = false;
  busy_ = false;
  flush();
  pending_ = false;
  raised_ = 0;
}

int64_t SimCard::nextInterruptAt() const {
  if (!(ctl_ & M_KQ_CTL_IRQ_ENABLE) || cfg_.irq < 0) return -1;
  // The next event that may raise an interrupt, not a certain one: a tick may only start a timed
  // pass, so the caller has to ask again afterwards.
  int64_t t = std::min(nextConvAt(), pacing_ ? nextTick_ : kNever);
  return t == kNever ? -1 : t;
}

// Power-on state: what a card has after it was plugged in.
void SimCard::powerOn() {
  ctl_ = 0;
  scan_ = 0;
  out_ = {};
  pacing_ = false;
  busy_ = false;
  flush();
  pending_ = false;
  raised_ = 0;
  lossPending_ = 0;
  dropIrqs_ = 0;
  stallUntil_ = 0;
}

void SimCard::inject(Fault f, uint32_t n, int64_t nowNs) {
  catchUp(nowNs);
  startOpen_ = false;
  switch (f) {
    case Fault::Overflow:
      // Takes effect in the next conversions, up to the end of their pass.
      if (!unplugged_) lossPending_ = 1;
      break;
    case Fault::DropInterrupts:
      // Replaces an earlier count rather than adding to it.
      if (!unplugged_) dropIrqs_ = n;
      break;
    case Fault::Unplug:
      // Stops pacing and any pass, so while unplugged catchUp() only moves the clock.
      powerOn();
      unplugged_ = true;
      break;
    case Fault::Replug:
      if (unplugged_) powerOn();
      unplugged_ = false;
      break;
    case Fault::Stall: {
      if (unplugged_) break;
      int64_t until = now_ + static_cast<int64_t>(n) * kNsPerMs;
      // Shifts by the added delay only: at 100 ms, a 5 ms stall over one ending at 103 ms adds 2
      // ms.
      if (busy_ && until > stallUntil_) passStart_ += until - std::max(now_, stallUntil_);  // the pass waits too
      stallUntil_ = std::max(stallUntil_, until);
      break;
    }
  }
}

std::string SimCard::faultText(int64_t nowNs) const {
  std::string s;
  auto add = [&s](const std::string& t) { s += (s.empty() ? "" : ", ") + t; };
  if (unplugged_) add("unplugged");
  if (lossPending_ > 0) add("overflow due at the next pass");
  if (dropIrqs_ > 0) add("dropping the next " + std::to_string(dropIrqs_) + " interrupts");
  // Rounded up, so a stall with 1 ns left still shows as 1 ms.
  if (stallUntil_ > nowNs)
    add("stalled for " + std::to_string((stallUntil_ - nowNs + kNsPerMs - 1) / kNsPerMs) + " ms more");
  return s;
}

}  // namespace qelk
