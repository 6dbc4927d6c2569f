// The simulated card's signals, faults and control through its registers alone, on a clock
// the test drives, so every conversion happens at a known time.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "clock.h"
#include "input_signal.h"
#include "sim_card.h"

namespace qelk {
namespace {

// Time 0 of the tests. The card never reads a clock by itself here; each call passes the time it
// happens at.
constexpr int64_t kT0 = 1'000 * kNsPerSec;
constexpr int64_t kTickNs = kNsPerMs;                              // paced at 1 kHz
// The register holds the period as a distance below M_KQ_CLOCK_STEPS_MAX, in steps of
// kClockStepNs, so a shorter period gives a larger field.
constexpr uint16_t kPeriodField = M_KQ_CLOCK_STEPS_MAX - kTickNs / kClockStepNs;
constexpr uint16_t kPaced = M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING | kPeriodField;

// Uses EXPECT because gtest's ASSERT macros return without a value and can't be used in a function
// that returns one. No replay loader is passed, so the helper is for signals that need no file.
InputSpec signal(const std::string& text) {
  InputSpec in;
  std::string err;
  EXPECT_TRUE(parseSignal(text, in, nullptr, err)) << text << ": " << err;
  return in;
}

CardConfig cardWith(int ch, const std::string& text, uint64_t seed = kDefaultSeed) {
  CardConfig cfg;
  cfg.seed = seed;
  cfg.inputs[static_cast<size_t>(ch)] = signal(text);
  return cfg;
}

// Starts clock-paced acquisition of channels first..last at gain code g at time t.
void startPaced(SimCard& c, int first, int last, int g, int64_t t = kT0) {
  // The scan register goes first: the control write starts the acquisition, which must already
  // find its channels and gain. A single channel runs without the scan bit.
  c.writeReg(M_KQ_REG_SCAN, static_cast<uint16_t>(first | (last << M_KQ_SCAN_LAST_SHIFT) | (g << M_KQ_SCAN_GAIN_SHIFT)), t);
  c.writeReg(M_KQ_REG_CONTROL, static_cast<uint16_t>(kPaced | (last > first ? M_KQ_CTL_SCAN : 0)), t);
}

// The samples of the first n ticks after a start at kT0.
std::vector<int16_t> ticks(SimCard& c, size_t n, int64_t start = kT0) {
  // Has room for a full scan of all channels in each tick. Only the part that drain filled is
  // returned, so n ticks of one channel give n samples; the copy turns the raw 16-bit words into
  // signed codes.
  std::vector<uint16_t> buf(n * M_KQ_AIN_CHANNELS);
  size_t got = c.drain(buf, start + static_cast<int64_t>(n) * kTickNs);
  return std::vector<int16_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got));
}

TEST(Signals, ValuesAtKnownConversions) {
  struct Case {
    const char* signal;
    int gainCode;
    size_t tick;  // 1: the first tick, 1 ms after the start
    int16_t code;
  } cases[] = {
      {"2500mV", 0, 1, 8192},
      {"2500mV", 3, 1, 32760},  // 20 V clips at full scale
      {"sine:5000mV:50Hz", 0, 5, 16384},
      {"sine:5000mV:50Hz", 0, 10, 0},
      {"sine:5000mV:50Hz", 0, 15, -16384},
      {"sine:5000mV:50Hz", 1, 5, 32760},
      {"square:1000mV:40Hz", 0, 1, 3272},
      {"square:1000mV:40Hz", 0, 12, 3272},
      {"square:1000mV:40Hz", 0, 13, -3280},
      {"triangle:2000mV:50Hz", 0, 1, -5248},
      {"triangle:2000mV:50Hz", 0, 5, 0},
      {"triangle:2000mV:50Hz", 0, 10, 6552},
      {"1000mV+500mV", 0, 1, 4912},
      {"out1+250mV", 0, 1, 816},
      {"sine:5000mV:50Hz+-5000mV", 0, 5, 0},
      {"code:0x1235", 3, 1, 0x1235},  // a code is delivered as it is, low bits and all
  };
  for (const Case& k : cases) {
    SimCard c(cardWith(2, k.signal));
    startPaced(c, 2, 2, k.gainCode);
    std::vector<int16_t> s = ticks(c, k.tick);
    // back() below needs at least one sample, and a wrong count would compare another tick.
    ASSERT_EQ(s.size(), k.tick) << k.signal;
    EXPECT_EQ(s.back(), k.code) << k.signal << " gain code " << k.gainCode << " tick " << k.tick;
  }
}

// Every row of the shape table, read and then converted by a card: a new shape needs its case.
TEST(Signals, EveryShapeReadsAndConverts) {
  auto rec = std::make_shared<Recording>();
  for (int16_t c : {8, -8, 1600}) rec->fine.push_back(c * (1 << kFineShift));
  // Takes the place of reading a file. It accepts only the name and channel that "replay:run.h5:3"
  // must split into, so a wrong split already fails in the parser.
  ReplayLoader load = [&rec](const std::string& file, int ch, std::shared_ptr<const Recording>& out, std::string& err) {
    if (file != "run.h5" || ch != 3) {
      err = "unexpected file";
      return false;
    }
    out = rec;
    return true;
  };
  // The ramp starts at 0 and rises by 8 with each conversion, so its third sample is 16. The
  // replay gives its third frame at tick 3. The sum is 5 V - 5 V + 1 V and reads as 1000 mV does,
  // 3272.
  struct Case {
    InputSpec::Kind kind;
    const char* signal;
    int gainCode;
    size_t tick;  // 1: the first tick, 1 ms after the start
    int16_t code;
  } cases[] = {
      {InputSpec::Kind::DcMv, "2500mV", 0, 1, 8192},
      {InputSpec::Kind::Code, "code:0x1235", 3, 1, 0x1235},
      {InputSpec::Kind::Ramp, "ramp", 0, 3, 16},
      {InputSpec::Kind::Out1, "out1", 0, 1, 16384},  // output 1 at 0x4000: 5 V
      {InputSpec::Kind::Out2, "out2", 0, 1, -4096},  // output 2 at 0xF000: -1.25 V
      {InputSpec::Kind::Sine, "sine:5000mV:50Hz", 0, 5, 16384},
      {InputSpec::Kind::Square, "square:1000mV:40Hz", 0, 13, -3280},
      {InputSpec::Kind::Triangle, "triangle:2000mV:50Hz", 0, 10, 6552},
      {InputSpec::Kind::Noise, "noise:100mV:42", 0, 1, -24},  // the same deviate on every machine
      {InputSpec::Kind::Replay, "replay:run.h5:3", 0, 3, 1600},
      {InputSpec::Kind::Sum, "out1+-5000mV+1000mV", 0, 1, 3272},
  };
  // Walks the table of shapes and looks up the case for each, not the other way round; that is
  // what makes a shape without a case fail.
  for (const SignalShape& shape : signalShapes()) {
    if (shape.match == SignalShape::Match::None) continue;
    const Case* k = nullptr;
    for (const Case& c : cases)
      if (c.kind == shape.kind) k = &c;
    ASSERT_NE(k, nullptr) << "no case for the shape written " << (shape.syntax.empty() ? shape.name : shape.syntax);
    CardConfig cfg;
    std::string err;
    ASSERT_TRUE(parseSignal(k->signal, cfg.inputs[2], load, err)) << k->signal << ": " << err;
    EXPECT_EQ(cfg.inputs[2].kind, shape.kind) << k->signal;
    SimCard c(cfg);
    // Both outputs are set before the start, because the out1 and out2 signals read them back.
    // 0xF000 is -4096 as a signed code.
    c.writeReg(M_KQ_REG_AOUT1, 0x4000, kT0);
    c.writeReg(M_KQ_REG_AOUT2, 0xF000, kT0);
    startPaced(c, 2, 2, k->gainCode);
    std::vector<int16_t> s = ticks(c, k->tick);
    ASSERT_EQ(s.size(), k->tick) << k->signal;
    EXPECT_EQ(s.back(), k->code) << k->signal << " tick " << k->tick;
  }
}

// Levels in V beside mV and frequencies in kHz beside Hz, wherever the grammar takes them.
TEST(Signals, VoltsAndKilohertzAreTheSameAsMillivoltsAndHertz) {
  // Each pair must agree in its parsed fields and then in the first samples of two cards, so a
  // unit that is scaled wrongly shows in either place.
  const std::pair<const char*, const char*> same[] = {
      {"5V", "5000mV"},
      {"-0.25V", "-250mV"},
      {"100V", "100000mV"},
      {"sine:5V:1Hz", "sine:5000mV:1Hz"},
      {"square:1.5V:2kHz", "square:1500mV:2000Hz"},
      {"triangle:0.001V:0.5kHz", "triangle:1mV:500Hz"},
      {"noise:1V:3", "noise:1000mV:3"},
      {"sine:2V:1kHz+0.5V", "sine:2000mV:1000Hz+500mV"},
  };
  for (const auto& [a, b] : same) {
    InputSpec x = signal(a), y = signal(b);
    EXPECT_EQ(x.kind, y.kind) << a;
    EXPECT_EQ(x.mv, y.mv) << a;
    EXPECT_EQ(x.hz, y.hz) << a;
    EXPECT_EQ(x.seed, y.seed) << a;
    // Stops before the loop if the counts differ, as the loop indexes both lists by the length of
    // one.
    ASSERT_EQ(x.terms.size(), y.terms.size()) << a;
    for (size_t i = 0; i < x.terms.size(); ++i) {
      EXPECT_EQ(x.terms[i].mv, y.terms[i].mv) << a;
      EXPECT_EQ(x.terms[i].hz, y.terms[i].hz) << a;
    }
    SimCard ca(cardWith(2, a)), cb(cardWith(2, b));
    startPaced(ca, 2, 2, 0);
    startPaced(cb, 2, 2, 0);
    EXPECT_EQ(ticks(ca, 8), ticks(cb, 8)) << a;
  }
  // Near misses of the grammar: 1.2345V is finer than a millivolt, 101V is just past the 100V
  // accepted above, and 5v and 1khz have the wrong case. Digits are needed on both sides of the
  // point, and neither a plus sign nor a blank is allowed.
  for (const char* bad : {"1.2345V", "5.V", ".5V", "5v", "+5V", "101V", "V", "1 V", "5kV", "sine:-1V:1Hz",
                          "sine:1V:0kHz", "sine:1V:1001kHz", "sine:1V:kHz", "sine:1V:1khz", "noise:-1V"}) {
    InputSpec in;
    std::string err;
    EXPECT_FALSE(parseSignal(bad, in, nullptr, err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
}

// The man page's SIGNALS section says what the table says, row by row: a tag as written,
// fonts and troff's quoting taken away.
std::string plainTag(const std::string& line) {
  std::string out;
  size_t i = 0;
  // On a macro line the text begins after the first blank; a macro without arguments has no tag
  // and gives an empty string. Other lines are taken from their first character.
  if (line[0] == '.') {
    i = line.find(' ');
    if (i == std::string::npos) return {};
    ++i;
  }
  // Two-letter font macros join their arguments without blanks, unless a blank is inside quotes:
  // .BI "noise:" mV becomes noise:mV. With a one-letter macro such as .B the third character is a
  // blank, and the blanks in the text stay.
  const bool alternating = line.size() > 2 && line[0] == '.' && line[2] != ' ';  // .BI, .IR, ...: no blanks between
  bool quoted = false;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      if (line[i + 1] == 'f' && i + 2 < line.size()) {
        // Together with the loop's own step this skips the backslash, the f and the font letter.
        // Any other escape keeps the character after the backslash, so \- becomes a plain minus.
        i += 2;
      } else {
        out += line[i + 1];
        ++i;
      }
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted && alternating) {
      continue;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(Signals, ManPageWritesTheGrammarOfTheTable) {
  std::ifstream f(QEL_SOURCE_DIR "/docs/qel-kernel.1");
  ASSERT_TRUE(f) << "docs/qel-kernel.1";
  std::vector<std::string> tags;
  std::string line;
  bool inSection = false, tagNext = false;
  while (std::getline(f, line)) {
    if (line.rfind(".SH", 0) == 0) {
      inSection = line == ".SH SIGNALS";
      continue;
    }
    if (!inSection) continue;
    // Must stand before the next line: tagNext still tells about the previous line here. Updated
    // first, it would collect the .TP line itself instead of the tag after it.
    if (tagNext) tags.push_back(plainTag(line));
    tagNext = line.rfind(".TP", 0) == 0;
  }
  std::vector<std::string> rows;
  for (const SignalShape& s : signalShapes())
    if (!s.syntax.empty()) rows.emplace_back(s.syntax);
  // Compares order as well as content, so a row that is missing, extra or moved on either side
  // fails.
  EXPECT_EQ(tags, rows);
}

TEST(Signals, TimeStartsWithEachAcquisition) {
  // A 7 Hz period is about 142.9 ms. The restart 77 ms and 123 ns later falls at another phase, so
  // a sine that kept running from the first start would give different samples.
  SimCard c(cardWith(2, "sine:3000mV:7Hz"));
  startPaced(c, 2, 2, 0);
  std::vector<int16_t> first = ticks(c, 20);
  c.writeReg(M_KQ_REG_CONTROL, 0, kT0 + 50 * kTickNs);
  int64_t again = kT0 + 77 * kTickNs + 123;
  // Only 20 of the first run's ticks were drained before the stop at tick 50. The clear stands
  // between the runs so that leftovers can't lead the second one.
  c.readReg(M_KQ_REG_CLEAR, again);
  startPaced(c, 2, 2, 0, again);
  EXPECT_EQ(ticks(c, 20, again), first);
}

// The kit starts a paced acquisition with a control write and then a software trigger, a request
// later: frame 0 is the start's own pass, the signal at 0 and rising, frame n is n periods on,
// however late the trigger came (before or after the first ticks).
TEST(Signals, ThePacedStartsTriggerIsFrameZero) {
  constexpr int64_t kPeriodNs = 10 * kNsPerUs;  // 100 kHz
  constexpr uint16_t kField = M_KQ_CLOCK_STEPS_MAX - kPeriodNs / kClockStepNs;
  constexpr size_t kFrames = 8;
  auto frames = [&](const char* text, int64_t triggerDelayNs, bool scan) {
    SimCard c(cardWith(2, text));
    c.writeReg(M_KQ_REG_AOUT1, 0x4000, kT0);
    // When scanning, the pass covers channels 0 to 2, and the signal on input 2 is the third
    // sample of each frame.
    c.writeReg(M_KQ_REG_SCAN, static_cast<uint16_t>(scan ? 0 | (2 << M_KQ_SCAN_LAST_SHIFT) : 2), kT0);
    c.writeReg(M_KQ_REG_CONTROL, static_cast<uint16_t>(M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING | kField | (scan ? M_KQ_CTL_SCAN : 0)),
               kT0);
    c.readReg(M_KQ_REG_TRIGGER, kT0 + triggerDelayNs);
    std::vector<uint16_t> buf(kFrames * 3);
    size_t len = scan ? 3 : 1;
    // Drains up to seven periods after the start, which makes eight frames because frame 0 belongs
    // to the start itself. The span is cut to that many samples, so the buffer can't take in more.
    size_t got = c.drain(std::span(buf).first(kFrames * len), kT0 + static_cast<int64_t>(kFrames - 1) * kPeriodNs);
    EXPECT_EQ(got, kFrames * len) << text << " trigger after " << triggerDelayNs << " ns";
    buf.resize(got);
    return std::vector<int16_t>(buf.begin(), buf.end());
  };
  for (const char* text : {"sine:5000mV:1000Hz", "triangle:2000mV:3000Hz", "ramp", "noise:100mV:5"}) {
    for (bool scan : {false, true}) {
      const std::vector<int16_t> onTime = frames(text, 0, scan);
      ASSERT_FALSE(onTime.empty());
      if (std::string(text).starts_with("sine")) {
        EXPECT_EQ(onTime[scan ? 2 : 0], 0) << "0 at the start";
      }
      // The ticks are 10 us apart: 1 ns and 3 us come before the first one, 12 us after one and 39
      // us after three. Each delay runs on a new card and must equal the run whose trigger came at
      // once.
      for (int64_t delay : {int64_t{1}, 3 * kNsPerUs, 12 * kNsPerUs, 39 * kNsPerUs})
        EXPECT_EQ(frames(text, delay, scan), onTime) << text << (scan ? " scanning" : "") << ", trigger after " << delay << " ns";
    }
  }
}

TEST(Signals, NoiseIsGaussianAndFollowsItsSeed) {
  constexpr size_t kN = 4000;
  // The number after the signal text is the card's seed. a and b share 7 and other has 8, while
  // own and ownElsewhere differ in the card's seed but both write 99 in the signal.
  SimCard a(cardWith(3, "noise:100mV", 7)), b(cardWith(3, "noise:100mV", 7)), other(cardWith(3, "noise:100mV", 8)),
      own(cardWith(3, "noise:100mV:99", 7)), ownElsewhere(cardWith(3, "noise:100mV:99", 8));
  for (SimCard* c : {&a, &b, &other, &own, &ownElsewhere}) startPaced(*c, 3, 3, 0);
  std::vector<int16_t> sa = ticks(a, kN), sb = ticks(b, kN), so = ticks(other, kN);
  EXPECT_EQ(sa, sb) << "the same seed gives the same samples";
  EXPECT_NE(sa, so) << "another seed gives other samples";
  EXPECT_EQ(ticks(own, kN), ticks(ownElsewhere, kN)) << "a signal's own seed wins over the host's";
  double sum = 0, sq = 0;
  for (int16_t v : sa) {
    sum += v;
    sq += double(v) * v;
  }
  // The deviation is the root of the mean square minus the squared mean. With 4000 samples of 100
  // mV noise the mean is uncertain by about 1.6 mV and the deviation by about 1.1 mV, so limits of
  // 10 and 8 mV leave ample room, even for the 1 mV or so by which rounding down shifts the mean.
  double mean = sum / kN, sd = std::sqrt(sq / kN - mean * mean);
  constexpr double kCodesPerMv = 32768.0 / 10000.0;
  EXPECT_NEAR(mean / kCodesPerMv, 0.0, 10.0) << "mV";
  EXPECT_NEAR(sd / kCodesPerMv, 100.0, 8.0) << "mV";
}

TEST(Signals, ReplayGivesOneFramePerConversionOnceOrLooped) {
  auto rec = std::make_shared<Recording>();
  const std::vector<int16_t> codes = {8, -8, 16000, -32768, 32760};
  for (int16_t c : codes) rec->fine.push_back(c * (1 << kFineShift));
  for (bool loop : {false, true}) {
    CardConfig cfg;
    cfg.inputs[4].kind = InputSpec::Kind::Replay;
    cfg.inputs[4].recording = rec;
    cfg.inputs[4].loop = loop;
    SimCard c(cfg);
    startPaced(c, 4, 4, 0);
    // Seven ticks on five frames: the last two lie past the end, where a loop begins again with 8
    // and -8 and a single replay gives 0.
    std::vector<int16_t> s = ticks(c, 7);
    std::vector<int16_t> want = codes;
    const std::vector<int16_t> after = loop ? std::vector<int16_t>{8, -8} : std::vector<int16_t>{0, 0};
    want.insert(want.end(), after.begin(), after.end());
    EXPECT_EQ(s, want) << (loop ? "looped" : "once");
  }
}

TEST(Signals, SetTakesEffectFromTheNextConversion) {
  SimCard c(cardWith(2, "1000mV"));
  startPaced(c, 2, 2, 0);
  std::vector<uint16_t> buf(16);
  // Halfway between ticks 3 and 4 it is clear which conversions came before the change: three with
  // the old level, two with the new one.
  ASSERT_EQ(c.drain(buf, kT0 + 3 * kTickNs + kTickNs / 2), 3u);
  c.setInput(2, signal("-2000mV"), kT0 + 3 * kTickNs + kTickNs / 2);
  ASSERT_EQ(c.drain(buf, kT0 + 5 * kTickNs), 2u);
  // -2000 mV is -6553.6 codes and goes down to -6560, the next multiple of 8. It is the first
  // sample after the change, so no conversion still used the old level.
  EXPECT_EQ(int16_t(buf[0]), -6560);
  EXPECT_EQ(c.lostSamples(), 0u);
}

TEST(Signals, GrammarRefusesWhatNoCardSees) {
  // Besides broken syntax, these are values out of range, such as a code that doesn't fit 16 bits
  // or a level beyond 100 V, ramp and code as parts of a sum, and a sum of nine terms. Each must
  // also leave a message.
  const char* bad[] = {"sine:1000mV",     "sine:1000mV:0Hz", "square:-5mV:10Hz", "triangle:5mV:2000000Hz",
                       "noise:10mV:0",    "noise:",          "ramp+1000mV",      "code:5+1000mV",
                       "replay:",         "1000mV+",         "+1000mV",          "loud",
                       "code:70000",      "200000mV",        "1+1+1+1+1+1+1+1+1"};
  for (const char* s : bad) {
    InputSpec in;
    std::string err;
    EXPECT_FALSE(parseSignal(s, in, nullptr, err)) << s;
    EXPECT_FALSE(err.empty()) << s;
  }
  // triangle:10:3 shows that the units may be left out.
  struct Good {
    const char* text;
    InputSpec::Kind kind;
  } good[] = {{"-1250mV", InputSpec::Kind::DcMv},        {"square:10mV:0.5Hz", InputSpec::Kind::Square},
              {"triangle:10:3", InputSpec::Kind::Triangle}, {"noise:5mV:42", InputSpec::Kind::Noise},
              {"out2+noise:1mV", InputSpec::Kind::Sum}};
  for (const Good& g : good) EXPECT_EQ(signal(g.text).kind, g.kind) << g.text;
}

TEST(Faults, OverflowLosesTheNextPassAndSetsStatusBit3) {
  SimCard c(cardWith(2, "ramp"));
  startPaced(c, 2, 2, 0);
  std::vector<uint16_t> buf(16);
  ASSERT_EQ(c.drain(buf, kT0 + 2 * kTickNs), 2u);
  c.inject(Fault::Overflow, 0, kT0 + 2 * kTickNs);
  EXPECT_EQ(c.status() & M_KQ_STS_OVERFLOW, 0) << "nothing lost yet";
  // Three ticks pass but two samples arrive. The ramp counts passes by 8, so the values show which
  // one is gone: 0 and 8 were read before, 16 is lost, and 24 and 32 follow.
  ASSERT_EQ(c.drain(buf, kT0 + 5 * kTickNs), 2u);
  EXPECT_EQ(buf[0], 3 * 8) << "the third tick's sample was lost";
  EXPECT_EQ(buf[1], 4 * 8);
  EXPECT_NE(c.status() & M_KQ_STS_OVERFLOW, 0);
  EXPECT_EQ(c.lostSamples(), 1u);
  c.readReg(M_KQ_REG_CLEAR, kT0 + 5 * kTickNs);
  EXPECT_EQ(c.status() & M_KQ_STS_OVERFLOW, 0) << "cleared as on the card";
}

TEST(Faults, DroppedInterruptsNeverReachTheLine) {
  CardConfig cfg;
  cfg.irq = 5;
  SimCard c(cfg);
  c.inject(Fault::DropInterrupts, 2, kT0);
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON | M_KQ_CTL_IRQ_ENABLE, kT0);
  std::vector<uint32_t> seen;
  for (int i = 0; i < 4; ++i) {
    c.readReg(M_KQ_REG_TRIGGER, kT0 + i);
    // Taking the interrupts also resets their count, so each entry belongs to one trigger: the
    // first two are swallowed, the others arrive as 1 and not as a growing total.
    seen.push_back(c.takeInterrupts());
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 0, 1, 1}));
  EXPECT_EQ(c.fifoCount(), 4u) << "the conversions themselves happen";
}

TEST(Faults, UnpluggedCardReadsAnEmptyBusUntilReplugged) {
  SimCard c(CardConfig{});
  c.writeReg(M_KQ_REG_AOUT1, 0x4000, kT0);
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON, kT0);
  c.inject(Fault::Unplug, 0, kT0 + 1);
  // All registers read as 0xFFFF while the card is out, also those whose read normally has an
  // effect, such as the trigger.
  for (unsigned reg : {M_KQ_REG_STATUS, M_KQ_REG_SCAN, M_KQ_REG_TRIGGER, M_KQ_REG_CLEAR})
    EXPECT_EQ(c.readReg(reg, kT0 + 2), 0xFFFF) << reg;
  // A start and a trigger on the missing card must do nothing; the drain below finds no sample.
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON, kT0 + 3);
  c.readReg(M_KQ_REG_TRIGGER, kT0 + 3);
  std::vector<uint16_t> buf(4);
  EXPECT_EQ(c.drain(buf, kT0 + 4), 0u);
  EXPECT_FALSE(c.plugged());
  c.inject(Fault::Replug, 0, kT0 + 5);
  EXPECT_TRUE(c.plugged());
  EXPECT_EQ(c.readReg(M_KQ_REG_STATUS, kT0 + 6), M_KQ_STS_IDLE | M_KQ_STS_BIPOLAR1 | M_KQ_STS_BIPOLAR2) << "power-on state";
  // 0x4000 was written before the card was pulled, so 0 shows that replugging forgets the old
  // state.
  EXPECT_EQ(c.writeLatch(M_KQ_REG_AOUT1), 0) << "outputs back at code 0";
}

TEST(Faults, StallDelaysTheConversion) {
  SimCard c(cardWith(2, "1250mV"));
  c.writeReg(M_KQ_REG_SCAN, 2, kT0);
  c.writeReg(M_KQ_REG_CONTROL, M_KQ_CTL_ACQ_ON, kT0);
  c.inject(Fault::Stall, 5, kT0);
  c.readReg(M_KQ_REG_TRIGGER, kT0 + 1);
  std::vector<uint16_t> buf(4);
  // The stall lasts 5 ms from kT0. One nanosecond before its end there is nothing to read, and at
  // its end the sample is there. 1250 mV is exactly code 4096.
  EXPECT_EQ(c.drain(buf, kT0 + 5 * kNsPerMs - 1), 0u);
  EXPECT_EQ(c.status() & M_KQ_STS_IDLE, 0) << "the converter is busy";
  // The fault is described while the stall lasts, and the text is empty again once it ends.
  EXPECT_FALSE(c.faultText(kT0 + kNsPerMs).empty());
  ASSERT_EQ(c.drain(buf, kT0 + 5 * kNsPerMs), 1u);
  EXPECT_EQ(buf[0], 4096);
  EXPECT_TRUE(c.faultText(kT0 + 5 * kNsPerMs).empty());
}

}  // namespace
}  // namespace qelk
