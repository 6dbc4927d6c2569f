// input_signal.cpp - the signal grammar and the value of a signal at a conversion.
#include "input_signal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>

#include "option_text.h"

namespace qelk {

namespace {

// Turns the text of a signal into an InputSpec and later computes its value in fine units.
// parseSignal splits the text at plus signs and gives each part to parseTerm, which tries keywords
// and prefixes first and a plain level last; a sum keeps its parts as nested specs. Recordings are
// loaded while parsing, so signalFine reads no files. It works from the spec, the time, the two
// output values and a ChannelState, drawing from that state's noise generator but leaving its
// conversion count to the caller.
constexpr int32_t kFullScaleMv = 10000;
constexpr int kDcStepMv = 1250;
constexpr uint64_t kNoiseSeedMix = 0x9E3779B97F4A7C15ull;

bool endsWith(std::string_view s, std::string_view suffix) {
  // The strict comparison means a text that is nothing but the suffix does not match, so stripping
  // never leaves an empty string.
  return s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool toInt(const std::string& s, int64_t min, int64_t max, int64_t& out) {
  return !s.empty() && s[0] != ' ' && s[0] != '+' && parseSigned(s, min, max, out);
}

// Millivolts, written N or NmV.
bool toMv(std::string s, int64_t min, int32_t& mv) {
  // The unit is optional: "2500mV" and "2500" both give 2500. Amplitudes pass a min of 0, levels
  // pass -kMaxInputMv.
  if (endsWith(s, "mV")) s.resize(s.size() - 2);
  int64_t v = 0;
  if (!toInt(s, min, kMaxInputMv, v)) return false;
  mv = static_cast<int32_t>(v);
  return true;
}

// Hertz, written F or FHz, above 0 (decimals allowed).
bool toHz(std::string s, double& hz) {
  if (endsWith(s, "Hz")) s.resize(s.size() - 2);
  // strtod would itself accept a leading blank or sign, so these are refused first.
  if (s.empty() || s[0] == ' ' || s[0] == '+' || s[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  double v = strtod(s.c_str(), &end);
  // Writing !(v > 0) also refuses NaN, and the upper limit refuses infinity; the check on end
  // refuses trailing text, as in "50x".
  if (errno != 0 || *end != '\0' || !(v > 0) || v > kMaxSignalHz) return false;
  hz = v;
  return true;
}

// "A:F" of a periodic signal.
bool periodic(const std::string& args, InputSpec& in, const char* name, std::string& err) {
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
    // Both endings are five characters long, so one cut serves for either.
    rest.resize(rest.size() - 5);
  }
  size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    uint64_t ch = 0;
    // The last part is a channel only if it reads as 0 to 15; otherwise it stays in the name.
    // "rec:3:loop" gives file "rec", channel 3, looping, while "rec:take" is a file name with
    // channel -1.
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

bool parseTerm(const std::string& s, InputSpec& in, const ReplayLoader& load, std::string& err) {
  in = InputSpec{};
  in.text = s;
  if (s == "ramp") {
    in.kind = InputSpec::Kind::Ramp;
    return true;
  }
  if (s == "out1" || s == "out2") {
    in.kind = s == "out1" ? InputSpec::Kind::Out1 : InputSpec::Kind::Out2;
    return true;
  }
  if (startsWith(s, "code:")) {
    std::string c = s.substr(5);
    uint64_t u = 0;
    // The length test sends a bare "0x" to the decimal parser instead of passing an empty string
    // to the hex one.
    bool hex = c.size() > 2 && c[0] == '0' && (c[1] == 'x' || c[1] == 'X');
    if (!(hex ? parseUnsigned(c.substr(2), 16, 0xFFFF, u) : parseUnsigned(c, 10, 0xFFFF, u))) {
      err = "code needs a code 0..65535 (decimal or 0x hex)";
      return false;
    }
    in.kind = InputSpec::Kind::Code;
    in.code = static_cast<uint16_t>(u);
    return true;
  }
  if (startsWith(s, "sine:")) {
    in.kind = InputSpec::Kind::Sine;
    return periodic(s.substr(5), in, "sine", err);
  }
  if (startsWith(s, "square:")) {
    in.kind = InputSpec::Kind::Square;
    return periodic(s.substr(7), in, "square", err);
  }
  if (startsWith(s, "triangle:")) {
    in.kind = InputSpec::Kind::Triangle;
    return periodic(s.substr(9), in, "triangle", err);
  }
  if (startsWith(s, "noise:")) {
    std::vector<std::string> p = split(s.substr(6), ':');
    uint64_t seed = 0;
    // A seed of 0 is refused when written out because 0 in the spec already means that none was
    // given.
    if (p.size() > 2 || !toMv(p[0], 0, in.mv) ||
        (p.size() == 2 && (!parseUnsigned(p[1], 10, UINT64_MAX, seed) || seed == 0))) {
      err = "noise needs DEVIATIONmV[:SEED] (a seed above 0)";
      return false;
    }
    in.kind = InputSpec::Kind::Noise;
    in.seed = seed;
    return true;
  }
  if (startsWith(s, "replay:")) {
    std::string file;
    int channel = -1;
    if (!replaySpec(s.substr(7), file, channel, in.loop, err)) return false;
    // Calling an empty std::function would throw, so a caller without a loader gets an error
    // message instead.
    if (!load) {
      err = "replay files cannot be read here";
      return false;
    }
    // signalFine dereferences the recording without a check, so a loader that returns true must
    // have set it.
    if (!load(file, channel, in.recording, err)) return false;
    in.kind = InputSpec::Kind::Replay;
    return true;
  }
  // Tried last because a level has no prefix; whatever fails here is reported as an unknown
  // signal.
  if (!toMv(s, -kMaxInputMv, in.mv)) {
    err = "unknown signal '" + s + "' (a level NmV, code:X, ramp, out1, out2, sine:, square:, triangle:, noise:, " +
          "replay: or a sum A+B; see --help)";
    return false;
  }
  in.kind = InputSpec::Kind::DcMv;
  return true;
}

bool isCodeKind(InputSpec::Kind k) { return k == InputSpec::Kind::Code || k == InputSpec::Kind::Ramp; }

double phaseOf(double hz, int64_t tNs) {
  // Only the fraction of a cycle is kept, in the range 0 up to 1: 50 Hz at 30 ms is 1.5 cycles, so
  // phase 0.5.
  double cycles = hz * (static_cast<double>(tNs) / 1e9);
  return cycles - std::floor(cycles);
}

// One millivolt is 52.4288 units, so 2500 mV gives 131072; other results round to the nearest
// unit.
int64_t mvToFine(double mv) { return std::llround(mv * static_cast<double>(kFinePerVolt10) / kFullScaleMv); }

}  // namespace

// When a single term fails, in may be left partly filled; a failing sum leaves it untouched, since
// the result is built aside and moved in at the end.
bool parseSignal(const std::string& text, InputSpec& in, const ReplayLoader& load, std::string& err) {
  // A sum splits at '+' that are not a sign (a '+' right after ':' or at the start is refused).
  std::vector<std::string> parts = split(text, '+');
  if (parts.size() == 1) return parseTerm(text, in, load, err);
  if (parts.size() > kMaxSumTerms) {
    err = "a sum has at most " + std::to_string(kMaxSumTerms) + " terms";
    return false;
  }
  InputSpec sum;
  sum.kind = InputSpec::Kind::Sum;
  sum.text = text;
  for (const std::string& p : parts) {
    InputSpec term;
    if (p.empty()) {
      err = "empty term in the sum '" + text + "'";
      return false;
    }
    if (!parseTerm(p, term, load, err)) return false;
    // signalFine returns 0 for codes, so one accepted here would silently add nothing to the sum.
    if (isCodeKind(term.kind)) {
      err = "'" + p + "' is a code, not a voltage: it cannot be part of a sum";
      return false;
    }
    sum.terms.push_back(std::move(term));
  }
  in = std::move(sum);
  return true;
}

std::vector<std::pair<std::string, int>> replayTerms(const std::string& text) {
  std::vector<std::pair<std::string, int>> files;
  for (const std::string& p : split(text, '+')) {
    if (!startsWith(p, "replay:")) continue;
    std::string file, err;
    int channel = -1;
    bool loop = false;
    // Malformed replay terms are skipped without a message, and a file named twice is listed
    // twice.
    if (replaySpec(p.substr(7), file, channel, loop, err)) files.emplace_back(file, channel);
  }
  return files;
}

std::string defaultSignalText(int ch) {
  if (ch == 0) return "out1";
  if (ch == 1) return "out2";
  // Channel 2 gives 2 x 1250 - 10000 = -7500 mV, and channel 8 gives 0 mV.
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
  // From an all-zero state the generator would return zeros for ever.
  if (s_[0] == 0 && s_[1] == 0) s_[0] = 1;
  // A spare left from the old seed would otherwise be the first number after reseeding.
  hasSpare_ = false;
}

// xorshift128+
uint64_t NoiseSource::bits() {
  uint64_t x = s_[0];
  uint64_t const y = s_[1];
  s_[0] = y;
  x ^= x << 23;
  s_[1] = x ^ y ^ (x >> 17) ^ (y >> 26);
  return s_[1] + y;
}

// Box-Muller on 53-bit uniforms: the same deviates wherever the host runs.
double NoiseSource::next() {
  // Each pair of uniforms yields two deviates, so every second call returns the stored one and
  // draws no bits.
  if (hasSpare_) {
    hasSpare_ = false;
    return spare_;
  }
  constexpr double kUnit = 1.0 / 9007199254740992.0;  // 2^-53
  // Adding 1 keeps u1 above 0, where the logarithm would be infinite; the shift leaves the 53 bits
  // a double holds exactly.
  double u1 = (static_cast<double>(bits() >> 11) + 1.0) * kUnit;  // (0, 1]
  double u2 = static_cast<double>(bits() >> 11) * kUnit;
  double r = std::sqrt(-2.0 * std::log(u1));
  double a = 2.0 * std::numbers::pi * u2;
  spare_ = r * std::sin(a);
  hasSpare_ = true;
  return r * std::cos(a);
}

int64_t signalFine(const InputSpec& in, int64_t tNs, ChannelState& st, int64_t out1Fine, int64_t out2Fine) {
  using K = InputSpec::Kind;
  switch (in.kind) {
    case K::DcMv:
      return mvToFine(in.mv);
    case K::Out1:
      return out1Fine;
    case K::Out2:
      return out2Fine;
    case K::Sine:
      return mvToFine(in.mv * std::sin(2.0 * std::numbers::pi * phaseOf(in.hz, tNs)));
    case K::Square:
      return mvToFine(phaseOf(in.hz, tNs) < 0.5 ? in.mv : -in.mv);
    case K::Triangle:
      // Phase 0 gives -1, 0.25 gives 0, 0.5 gives +1 and 0.75 gives 0 again, each times the
      // amplitude.
      return mvToFine(in.mv * (1.0 - 4.0 * std::fabs(phaseOf(in.hz, tNs) - 0.5)));
    case K::Noise:
      return mvToFine(in.mv * st.noise.next());
    case K::Replay: {
      const std::vector<int32_t>& f = in.recording->fine;
      // Also keeps the modulo below from dividing by zero.
      if (f.empty()) return 0;
      uint64_t n = st.conversions;
      if (n >= f.size()) {
        if (!in.loop) return 0;
        // With 10 frames, conversion 23 replays frame 3.
        n %= f.size();
      }
      return f[n];
    }
    case K::Sum: {
      int64_t v = 0;
      // Terms share one state: two noise terms draw successive deviates from the same generator,
      // and replay terms use the same position. No term is itself a sum, so the recursion is one
      // level deep.
      for (const InputSpec& t : in.terms) v += signalFine(t, tNs, st, out1Fine, out2Fine);
      return v;
    }
    case K::Default:
    case K::Code:
    case K::Ramp:
      break;
  }
  return 0;
}

}  // namespace qelk
