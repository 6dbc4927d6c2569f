// input_signal.cpp - the table of signal shapes: their grammar, readers and values.
#include "input_signal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>

#include "option_text.h"

namespace qelk {

namespace {

// Turns a signal's text into an InputSpec and later evaluates that spec as a voltage in fine
// units. Parsing and evaluation meet only in kShapes: parseSignal picks a row by the text and its
// parse function fills the spec, while signalFine picks the row by the spec's kind and calls its
// value function. Sums go through the same two paths, once per term. What changes between
// conversions lives in the caller's ChannelState, which holds the replay position and the noise
// generator, so a parsed spec stays constant while it is evaluated.
constexpr int32_t kFullScaleMv = 10000;
constexpr int kDcStepMv = 1250;
constexpr uint64_t kNoiseSeedMix = 0x9E3779B97F4A7C15ull;

// The suffix alone does not count as a match, so a caller that cuts the suffix off keeps at least
// one character and may read s[0].
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The empty test comes first because s[0] is read next. A leading blank or '+' is refused here,
// before parseSigned sees the text.
bool toInt(const std::string& s, int64_t min, int64_t max, int64_t& out) {
  return !s.empty() && s[0] != ' ' && s[0] != '+' && parseSigned(s, min, max, out);
}

// Millivolts, written N or NmV, or volts with up to three decimals, written NV.
bool toMv(std::string s, int64_t min, int32_t& mv) {
  int64_t v = 0;
  // "mV" has to be tried before "V", since a text in millivolts ends with both.
  if (endsWith(s, "mV")) {
    s.resize(s.size() - 2);
    if (!toInt(s, min, kMaxInputMv, v)) return false;
  } else if (endsWith(s, "V")) {
    s.resize(s.size() - 1);
    bool negative = s[0] == '-';
    std::string digits = negative ? s.substr(1) : s;
    size_t dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
    if (dot != std::string::npos && (frac.empty() || frac.size() > 3)) return false;
    // Padding on the right makes the decimals count as thousandths: "2.5V" gives "500" and so 2500
    // mV, "2.05V" gives "050" and so 2050 mV.
    frac.resize(3, '0');
    uint64_t w = 0, f = 0;
    if (!parseUnsigned(whole, 10, kMaxInputMv / 1000, w) || !parseUnsigned(frac, 10, 999, f)) return false;
    v = static_cast<int64_t>(w * 1000 + f) * (negative ? -1 : 1);
    // The limits on the two parts are not enough: "100.5V" passes both and gives 100500 mV, above
    // kMaxInputMv. This is also where a negative amplitude fails, as amplitudes come with min 0.
    if (v < min || v > kMaxInputMv) return false;
  } else if (!toInt(s, min, kMaxInputMv, v)) {
    return false;
  }
  mv = static_cast<int32_t>(v);
  return true;
}

// Hertz, written F or FHz, or kilohertz, written FkHz; above 0 (decimals allowed).
bool toHz(std::string s, double& hz) {
  double scale = 1;
  // "kHz" is tested before "Hz" because it ends with it; "2kHz" becomes 2 x 1000 Hz.
  if (endsWith(s, "kHz")) {
    s.resize(s.size() - 3);
    scale = 1000;
  } else if (endsWith(s, "Hz")) {
    s.resize(s.size() - 2);
  }
  if (s.empty() || s[0] == ' ' || s[0] == '+' || s[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  double v = strtod(s.c_str(), &end) * scale;
  // errno catches values out of a double's range, and *end any text left after the number. The
  // test is written !(v > 0) so that a NaN, for which every comparison is false, is refused too.
  if (errno != 0 || *end != '\0' || !(v > 0) || v > kMaxSignalHz) return false;
  hz = v;
  return true;
}

// "A:F" of a periodic signal.
bool periodic(const std::string& args, InputSpec& in, std::string_view name, std::string& err) {
  std::vector<std::string> p = split(args, ':');
  if (p.size() != 2 || !toMv(p[0], 0, in.mv) || !toHz(p[1], in.hz)) {
    err = std::string(name) + " needs AMPLITUDEmV:FREQUENCYHz (0.." + std::to_string(kMaxInputMv) +
          " mV, above 0 up to " + std::to_string(kMaxSignalHz) + " Hz)";
    return false;
  }
  return true;
}

// FILE[:CH][:loop|:once], read from the end so the file name may hold colons.
bool replaySpec(std::string rest, std::string& file, int& channel, bool& loop, std::string& err) {
  loop = false;
  channel = -1;
  if (endsWith(rest, ":loop") || endsWith(rest, ":once")) {
    loop = endsWith(rest, ":loop");
    rest.resize(rest.size() - 5);
  }
  size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    uint64_t ch = 0;
    // Only a number from 0 to 15 after the last colon is taken as a channel. Anything else stays
    // part of the file name, so "a:16" is a file called "a:16".
    if (parseUnsigned(rest.substr(colon + 1), 10, 15, ch)) {
      channel = static_cast<int>(ch);
      rest.resize(colon);
    }
  }
  if (rest.empty()) {
    err = "replay needs a file: replay:FILE[:CH][:loop]";
    return false;
  }
  file = rest;
  return true;
}

// The position within the period, from 0 up to 1: at 50 Hz, 5 ms after the start gives 0.25. It is
// computed from the absolute time, so no error builds up from one conversion to the next.
double phaseOf(double hz, int64_t tNs) {
  double cycles = hz * (static_cast<double>(tNs) / 1e9);
  return cycles - std::floor(cycles);
}

// 10000 mV become 524288 units and 2500 mV become 131072. llround rounds halves away from zero, so
// a level and its negative give exactly opposite values.
int64_t mvToFine(double mv) { return std::llround(mv * static_cast<double>(kFinePerVolt10) / kFullScaleMv); }

// The shapes' readers and values, in the order of the table below.

bool parseLevel(const std::string& s, InputSpec& in, const ReplayLoader&, std::string&) {
  return toMv(s, -kMaxInputMv, in.mv);
}
int64_t levelValue(const InputSpec& in, int64_t, ChannelState&, int64_t, int64_t) { return mvToFine(in.mv); }

bool parseCode(const std::string& c, InputSpec& in, const ReplayLoader&, std::string& err) {
  uint64_t u = 0;
  // A bare "0x" is too short to count as hex and is read as decimal.
  bool hex = c.size() > 2 && c[0] == '0' && (c[1] == 'x' || c[1] == 'X');
  if (!(hex ? parseUnsigned(c.substr(2), 16, 0xFFFF, u) : parseUnsigned(c, 10, 0xFFFF, u))) {
    err = "code needs a code 0..65535 (decimal or 0x hex)";
    return false;
  }
  in.code = static_cast<uint16_t>(u);
  return true;
}
// Codes are the card's to deliver (SimCard::sample): as a voltage they are nothing.
int64_t noValue(const InputSpec&, int64_t, ChannelState&, int64_t, int64_t) { return 0; }

int64_t out1Value(const InputSpec&, int64_t, ChannelState&, int64_t out1, int64_t) { return out1; }
int64_t out2Value(const InputSpec&, int64_t, ChannelState&, int64_t, int64_t out2) { return out2; }

bool parseSine(const std::string& a, InputSpec& in, const ReplayLoader&, std::string& err) {
  return periodic(a, in, "sine", err);
}
int64_t sineValue(const InputSpec& in, int64_t tNs, ChannelState&, int64_t, int64_t) {
  return mvToFine(in.mv * std::sin(2.0 * std::numbers::pi * phaseOf(in.hz, tNs)));
}

bool parseSquare(const std::string& a, InputSpec& in, const ReplayLoader&, std::string& err) {
  return periodic(a, in, "square", err);
}
// The phase 0.5 itself already belongs to the negative half.
int64_t squareValue(const InputSpec& in, int64_t tNs, ChannelState&, int64_t, int64_t) {
  return mvToFine(phaseOf(in.hz, tNs) < 0.5 ? in.mv : -in.mv);
}

bool parseTriangle(const std::string& a, InputSpec& in, const ReplayLoader&, std::string& err) {
  return periodic(a, in, "triangle", err);
}
// The distance of the phase from 0.5 runs from 0.5 to 0 and back, so the factor is -1 at phase 0,
// 0 at 0.25 and +1 at 0.5.
int64_t triangleValue(const InputSpec& in, int64_t tNs, ChannelState&, int64_t, int64_t) {
  return mvToFine(in.mv * (1.0 - 4.0 * std::fabs(phaseOf(in.hz, tNs) - 0.5)));
}

bool parseNoise(const std::string& a, InputSpec& in, const ReplayLoader&, std::string& err) {
  std::vector<std::string> p = split(a, ':');
  uint64_t seed = 0;
  if (p.size() > 2 || !toMv(p[0], 0, in.mv) ||
      (p.size() == 2 && (!parseUnsigned(p[1], 10, UINT64_MAX, seed) || seed == 0))) {
    err = "noise needs DEVIATIONmV[:SEED] (a seed above 0)";
    return false;
  }
  in.seed = seed;
  return true;
}
// Each call draws a deviate and so moves the generator on: evaluating a conversion twice would
// shift all later noise. Several noise terms in a sum draw in turn from the one generator of the
// channel.
int64_t noiseValue(const InputSpec& in, int64_t, ChannelState& st, int64_t, int64_t) {
  return mvToFine(in.mv * st.noise.next());
}

bool parseReplay(const std::string& a, InputSpec& in, const ReplayLoader& load, std::string& err) {
  std::string file;
  int channel = -1;
  if (!replaySpec(a, file, channel, in.loop, err)) return false;
  if (!load) {
    err = "replay files cannot be read here";
    return false;
  }
  // On success the loader must have set in.recording, as replayValue dereferences it without a
  // test.
  return load(file, channel, in.recording, err);
}
// Reads the position from st.conversions and does not advance it; that is left to the caller, so
// several replay terms in a sum stay on the same frame number.
int64_t replayValue(const InputSpec& in, int64_t, ChannelState& st, int64_t, int64_t) {
  const std::vector<int32_t>& f = in.recording->fine;
  if (f.empty()) return 0;
  uint64_t n = st.conversions;
  if (n >= f.size()) {
    if (!in.loop) return 0;
    // With 5 frames, conversion 7 replays frame 2.
    n %= f.size();
  }
  return f[n];
}

bool parseSum(const std::string& text, InputSpec& in, const ReplayLoader& load, std::string& err);
// Terms are never sums themselves, since parseTerm skips the Sum row, so the recursion through
// signalFine goes one level deep.
int64_t sumValue(const InputSpec& in, int64_t tNs, ChannelState& st, int64_t out1, int64_t out2) {
  int64_t v = 0;
  for (const InputSpec& t : in.terms) v += signalFine(t, tNs, st, out1, out2);
  return v;
}

using K = InputSpec::Kind;
using M = SignalShape::Match;

// shapeOf indexes this table by kind, so a new kind needs its row at the same position. A null
// parse means the name says everything; value must be set in every row, because signalFine calls
// it without a test.
constexpr SignalShape kShapes[] = {
    {K::Default, M::None, "", false, "", "", "", nullptr, noValue},
    {K::DcMv, M::Level, "", true, "N or NmV", "a DC level of N millivolts (e.g. 2500, -1250mV, 2.5V)", "a level NmV",
     parseLevel, levelValue},
    {K::Code, M::Prefix, "code", false, "code:X", "the code X (decimal or 0x hex) whatever the gain", "code:X",
     parseCode, noValue},
    {K::Ramp, M::Word, "ramp", false, "ramp",
     "a code that rises by one converter step (8) per\nconversion of the channel: a gap is a lost sample", "ramp",
     nullptr, noValue},
    {K::Out1, M::Word, "out1", true, "out1, out2", "analog output 1 or 2 (loopback)", "out1", nullptr, out1Value},
    {K::Out2, M::Word, "out2", true, "", "", "out2", nullptr, out2Value},
    {K::Sine, M::Prefix, "sine", true, "sine:AmV:FHz",
     "a sine of amplitude A mV and frequency F Hz, 0 and\nrising when acquisition starts", "sine:", parseSine,
     sineValue},
    {K::Square, M::Prefix, "square", true, "square:AmV:FHz", "+A mV for the first half of each period, then -A mV",
     "square:", parseSquare, squareValue},
    {K::Triangle, M::Prefix, "triangle", true, "triangle:AmV:FHz",
     "-A mV at the start of each period, +A mV at its middle", "triangle:", parseTriangle, triangleValue},
    {K::Noise, M::Prefix, "noise", true, "noise:SmV[:SEED]",
     "Gaussian noise of standard deviation S mV, a new value\nat every conversion; its own seed, else --seed's",
     "noise:", parseNoise, noiseValue},
    {K::Replay, M::Prefix, "replay", true, "replay:FILE[:CH][:loop]",
     "a recording of qel-record (HDF5, or CSV with a header\nrow time_s,ai0_V,...): its input channel CH (default\n"
     "the first column), one frame per conversion of the\nchannel from the start of acquisition; once (then 0 V)\n"
     "or with :loop over and over",
     "replay:", parseReplay, replayValue},
    {K::Sum, M::Sum, "", false, "A+B+...",
     "the sum of up to 8 of these (not code or ramp), e.g.\nsine:1000mV:50Hz+noise:20mV+500mV", "a sum A+B", parseSum,
     sumValue},
};

constexpr bool rowsInKindOrder() {
  for (size_t i = 0; i < std::size(kShapes); ++i)
    if (static_cast<size_t>(kShapes[i].kind) != i) return false;
  return true;
}
static_assert(rowsInKindOrder(), "a row per InputSpec::Kind, in its order");
// The order check alone would accept a table whose last rows are missing. This one relies on Sum
// staying the last kind.
static_assert(std::size(kShapes) == static_cast<size_t>(K::Sum) + 1, "every kind has its row");

const SignalShape& shapeOf(K k) { return kShapes[static_cast<size_t>(k)]; }

// Joins the non-empty briefs with commas and puts "or" before the last one, so a new row shows up
// in the message by itself.
std::string unknownSignal(const std::string& s) {
  std::string names;
  std::vector<std::string_view> briefs;
  for (const SignalShape& r : kShapes)
    if (!r.brief.empty()) briefs.push_back(r.brief);
  for (size_t i = 0; i < briefs.size(); ++i)
    names += std::string(i == 0 ? "" : i + 1 == briefs.size() ? " or " : ", ") + std::string(briefs[i]);
  return "unknown signal '" + s + "' (" + names + "; see --help)";
}

// Resets the spec, then looks for a row whose name matches. For "sine:100mV:50Hz" the sine row's
// parser gets "100mV:50Hz". The Level row is only remembered on the way, because it would
// otherwise claim terms that belong to rows after it.
bool parseTerm(const std::string& s, InputSpec& in, const ReplayLoader& load, std::string& err) {
  in = InputSpec{};
  in.text = s;
  const SignalShape* level = nullptr;
  for (const SignalShape& r : kShapes) {
    if (r.match == M::Level) level = &r;
    bool word = r.match == M::Word && s == r.name;
    // The size test guards the index of the ':'. A bare "sine" therefore matches no row, falls
    // through to the level and is reported as unknown.
    bool prefixed = r.match == M::Prefix && s.size() > r.name.size() && startsWith(s, r.name) && s[r.name.size()] == ':';
    if (!word && !prefixed) continue;
    in.kind = r.kind;
    // A name that matched is final: if its arguments are bad, the shape's own message stands and
    // the level is not tried.
    return !r.parse || r.parse(prefixed ? s.substr(r.name.size() + 1) : s, in, load, err);
  }
  in.kind = level->kind;
  if (!level->parse(s, in, load, err)) {
    err = unknownSignal(s);
    return false;
  }
  return true;
}

// A sum splits at '+' that are not a sign (a '+' right after ':' or at the start is refused).
bool parseSum(const std::string& text, InputSpec& sum, const ReplayLoader& load, std::string& err) {
  std::vector<std::string> parts = split(text, '+');
  // The count is checked before any term is parsed, so a sum that is too long loads no replay
  // file.
  if (parts.size() > kMaxSumTerms) {
    err = "a sum has at most " + std::to_string(kMaxSumTerms) + " terms";
    return false;
  }
  for (const std::string& p : parts) {
    InputSpec term;
    if (p.empty()) {
      err = "empty term in the sum '" + text + "'";
      return false;
    }
    if (!parseTerm(p, term, load, err)) return false;
    // Code and Ramp have 0 as their voltage, so a sum would silently drop them; they are refused
    // instead.
    if (!shapeOf(term.kind).analog) {
      err = "'" + p + "' is a code, not a voltage: it cannot be part of a sum";
      return false;
    }
    sum.terms.push_back(std::move(term));
  }
  return true;
}

}  // namespace

std::span<const SignalShape> signalShapes() { return kShapes; }

// A syntax shorter than the column is padded, which leaves at least one blank before the meaning;
// "square:AmV:FHz" has 14 characters and gets one. Longer ones, such as "triangle:AmV:FHz" with
// 16, put the meaning on the next line.
std::string signalGrammarHelp() {
  constexpr std::string_view kIndent = "                     ";
  constexpr size_t kSyntaxWidth = 15;
  const std::string meaningIndent(kIndent.size() + kSyntaxWidth, ' ');
  std::string h;
  for (const SignalShape& r : kShapes) {
    if (r.syntax.empty()) continue;
    h += std::string(kIndent) + std::string(r.syntax);
    if (r.syntax.size() < kSyntaxWidth)
      h += std::string(kSyntaxWidth - r.syntax.size(), ' ');
    else
      h += "\n" + meaningIndent;
    for (char c : r.meaning) h += c == '\n' ? "\n" + meaningIndent : std::string(1, c);
    h += "\n";
  }
  h += R"(                   Defaults: channel 0 reads out1, channel 1 out2, channel c >= 2 a DC
                   level of c x 1250 - 10000 mV.  Levels and amplitudes in mV (N or NmV)
                   or V (NV, up to 3 decimals), at most 100000 mV; frequencies in Hz (F or
                   FHz) or kHz (FkHz), above 0 up to 1 MHz; codes clip at full scale.
)";
  return h;
}

// Any '+' in the text makes it a sum. A failed sum leaves in as it was, while a failed single term
// has already overwritten it.
bool parseSignal(const std::string& text, InputSpec& in, const ReplayLoader& load, std::string& err) {
  if (text.find('+') == std::string::npos) return parseTerm(text, in, load, err);
  InputSpec sum;
  sum.kind = K::Sum;
  sum.text = text;
  if (!parseSum(text, sum, load, err)) return false;
  in = std::move(sum);
  return true;
}

// Opens no file. It uses the same replaySpec as the parser, so both agree on file and channel;
// malformed replay terms are skipped without a message, and a file named twice is listed twice.
std::vector<std::pair<std::string, int>> replayTerms(const std::string& text) {
  std::vector<std::pair<std::string, int>> files;
  for (const std::string& p : split(text, '+')) {
    if (!startsWith(p, "replay:")) continue;
    std::string file, err;
    int channel = -1;
    bool loop = false;
    if (replaySpec(p.substr(7), file, channel, loop, err)) files.emplace_back(file, channel);
  }
  return files;
}

// Channel 2 gets -7500mV, channel 8 0mV and channel 15 8750mV. The result is text in the signal
// grammar, ready for parseSignal.
std::string defaultSignalText(int ch) {
  if (ch == 0) return "out1";
  if (ch == 1) return "out2";
  return std::to_string(ch * kDcStepMv - kFullScaleMv) + "mV";
}

void NoiseSource::seed(uint64_t s) {
  // splitmix64 spreads any seed over the whole state (never all zero).
  for (uint64_t& w : s_) {
    s += kNoiseSeedMix;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    w = z ^ (z >> 31);
  }
  // From an all-zero state bits() would return 0 forever.
  if (s_[0] == 0 && s_[1] == 0) s_[0] = 1;
  // A deviate left over from the previous seed would otherwise come out first, and equal seeds
  // would not give equal sequences.
  hasSpare_ = false;
}

// xorshift128+
uint64_t NoiseSource::bits() {
  uint64_t x = s_[0];
  uint64_t const y = s_[1];
  s_[0] = y;
  x ^= x << 23;
  s_[1] = x ^ y ^ (x >> 17) ^ (y >> 26);
  // The sum wraps modulo 2^64, which is well defined for unsigned values.
  return s_[1] + y;
}

// Box-Muller on 53-bit uniforms: the same deviates wherever the host runs.
double NoiseSource::next() {
  // Every pair of uniforms yields two deviates. The second is kept here, so only every other call
  // draws from bits().
  if (hasSpare_) {
    hasSpare_ = false;
    return spare_;
  }
  constexpr double kUnit = 1.0 / 9007199254740992.0;  // 2^-53
  // Shifting by 11 keeps the top 53 bits, which a double holds exactly. Adding 1 keeps u1 above 0,
  // where the logarithm would be infinite; the smallest u1, 2^-53, limits a deviate to about 8.6
  // in size.
  double u1 = (static_cast<double>(bits() >> 11) + 1.0) * kUnit;  // (0, 1]
  double u2 = static_cast<double>(bits() >> 11) * kUnit;
  double r = std::sqrt(-2.0 * std::log(u1));
  double a = 2.0 * std::numbers::pi * u2;
  spare_ = r * std::sin(a);
  hasSpare_ = true;
  return r * std::cos(a);
}

int64_t signalFine(const InputSpec& in, int64_t tNs, ChannelState& st, int64_t out1Fine, int64_t out2Fine) {
  return shapeOf(in.kind).value(in, tNs, st, out1Fine, out2Fine);
}

}  // namespace qelk
