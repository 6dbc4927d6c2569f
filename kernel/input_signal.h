// input_signal.h - what an input channel of a simulated card sees, and the grammar that names it.
//
// A signal is written the same way on the command line (--input), in a scenario file and in
// "qel-kernel set".  Its shapes are the rows of signalShapes(): the parser, its error texts and
// the --help grammar are read from that table, and a test holds the man page to it.  Values are
// kept in fine units of 10 V / 524288 (a sixteenth of a code at gain 1), so every code of every
// gain maps to a whole number of units and a replayed recording gives back its codes exactly.
#ifndef QELK_INPUT_SIGNAL_H
#define QELK_INPUT_SIGNAL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelk {

inline constexpr int64_t kFinePerVolt10 = 524288;  // fine units per 10 V
inline constexpr int kFineShift = 4;               // code = (fine x gain) >> kFineShift
inline constexpr int32_t kMaxInputMv = 100000;
inline constexpr uint32_t kMaxSignalHz = 1000000;
inline constexpr size_t kMaxSumTerms = 8;
inline constexpr size_t kMaxReplayFrames = size_t{1} << 24;

// The frames of one recorded channel, in fine units.
struct Recording {
  std::vector<int32_t> fine;
  std::string source;  // the file, for status
};

struct InputSpec {
  // In the order of signalShapes()'s rows.
  enum class Kind { Default, DcMv, Code, Ramp, Out1, Out2, Sine, Square, Triangle, Noise, Replay, Sum };
  Kind kind = Kind::Default;
  int32_t mv = 0;       // DcMv: level; Sine, Square, Triangle: amplitude; Noise: deviation (mV)
  uint16_t code = 0;    // Code: the code delivered, whatever the gain
  double hz = 0;        // Sine, Square, Triangle: frequency
  uint64_t seed = 0;    // Noise: explicit seed, 0 = the host's seed for this channel
  bool loop = false;    // Replay: start again after the last frame (else 0 V after it)
  std::shared_ptr<const Recording> recording;  // Replay
  std::vector<InputSpec> terms;                // Sum
  std::string text;     // as written, for status; empty for the default
};

// Reads a recording's channel for a replay term: (file, channel or -1 for the first column).
// False with a message in err.
using ReplayLoader =
    std::function<bool(const std::string& file, int channel, std::shared_ptr<const Recording>& out, std::string& err)>;

// Parses a signal; false with a message in err.  Replay terms are read through load.
bool parseSignal(const std::string& text, InputSpec& in, const ReplayLoader& load, std::string& err);
// The replay files a signal names, in order (for a client that ships them to a host).
std::vector<std::pair<std::string, int>> replayTerms(const std::string& text);

// A channel's default signal: out1, out2, then c x 1250 - 10000 mV.
std::string defaultSignalText(int ch);

// A generator for Gaussian noise that gives the same numbers on every machine.
class NoiseSource {
 public:
  void seed(uint64_t s);
  // A standard normal deviate.
  double next();

 private:
  uint64_t bits();
  uint64_t s_[2] = {1, 2};
  double spare_ = 0;
  bool hasSpare_ = false;
};

// The state a channel's signal evolves through while the card converts.
struct ChannelState {
  uint64_t conversions = 0;  // since acquisition started (replay position)
  NoiseSource noise;
};

// The value of an analog signal in fine units at time t (ns since acquisition started), given
// the outputs' values in fine units.  Kinds that are codes (Code, Ramp, Default) give 0.
int64_t signalFine(const InputSpec& in, int64_t tNs, ChannelState& st, int64_t out1Fine, int64_t out2Fine);

// One shape of signal: how a term is recognised and read, what it is worth at a conversion, and
// how the grammar writes it.
struct SignalShape {
  enum class Match {
    None,    // not written (a channel's default)
    Word,    // the term is the name itself
    Prefix,  // the term is NAME:ARGS
    Level,   // any other term (tried last)
    Sum,     // terms joined by '+'
  };
  InputSpec::Kind kind;
  Match match;
  std::string_view name;
  bool analog;               // may be a term of a sum
  std::string_view syntax;   // the grammar's line; empty when the line of the row before covers it
  std::string_view meaning;  // for --help, its lines broken with '\n'
  std::string_view brief;    // how the message for an unknown signal names it
  // Reads the term's ARGS (Prefix), the whole term (Level) or the whole sum (Sum); the kind
  // is set before.  False with a message in err.
  bool (*parse)(const std::string& args, InputSpec& in, const ReplayLoader& load, std::string& err);
  int64_t (*value)(const InputSpec& in, int64_t tNs, ChannelState& st, int64_t out1Fine, int64_t out2Fine);
};

// Every shape, a row per InputSpec::Kind in its order.
std::span<const SignalShape> signalShapes();
// The grammar for --help: a line per shape, then the defaults and the units.
std::string signalGrammarHelp();

}  // namespace qelk

#endif
