// host_options.cpp - the host's command line parsing and its --help text.
#include "host_options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <algorithm>
#include <string_view>

#include "bus.h"
#include "control.h"
#include "input_signal.h"
#include "option_text.h"
#include "replay_file.h"
#include "scenario.h"

namespace qelk {

namespace {

// Turns the command line into an Options. One pass over the arguments fills in what can be settled
// at once and sets aside the signals, the seed and the names of the versions given. A control
// command, status or help ends there; otherwise the scenario file is merged underneath the command
// line, a default card fills an empty list, and seed and signals are applied to the final cards.
// Failures return false with a message in err. The card setting parser takes plain key and value
// text, and the directory and config paths come from the environment when no option names them.
constexpr uint32_t kMaxFifo = 1u << 24;
// A conversion must end within one step of the card's clock: the card paces at 10 us.
constexpr uint32_t kMaxConvUs = kClockStepNs / 1000;
constexpr uint32_t kMaxNoise = 4096;
// One week, 604,800 seconds.
constexpr int kMaxIdleSec = 7 * 24 * 3600;
constexpr size_t kMaxCards = 16;
constexpr int kMaxIrqLine = 15;
constexpr uint64_t kMaxSeed = UINT64_MAX;

// Hex with or without 0x, as ports and versions are written.
bool parseHex(std::string s, uint64_t max, uint64_t& out) {
  // A bare "0x" is too short to lose its prefix and reaches parseUnsigned whole; "0x300" becomes
  // "300", which is 768.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
  return parseUnsigned(s, 16, max, out);
}

// --input CARD:CH=SPEC, CARD being the card's base port.
bool parseInput(const std::string& spec, std::vector<CardConfig>& cards, std::string& err) {
  // Only the first colon and the first equals sign split the text, so SPEC may hold more of them.
  // In "0x300:3=sine:1000mV:50Hz" they stand at 5 and 7: the port is "0x300", the channel "3", and
  // the rest is the signal.
  size_t colon = spec.find(':');
  size_t eq = spec.find('=');
  if (colon == std::string::npos || eq == std::string::npos || eq < colon) {
    err = "--input: expected CARD:CH=SPEC, got '" + spec + "'";
    return false;
  }
  uint64_t port = 0;
  int64_t ch = 0;
  if (!parseHex(spec.substr(0, colon), 0xFFFF, port)) {
    err = "--input: bad card port in '" + spec + "'";
    return false;
  }
  if (!parseSigned(spec.substr(colon + 1, eq - colon - 1), 0, M_KQ_AIN_CHANNELS - 1, ch)) {
    err = "--input: channel must be 0..15 in '" + spec + "'";
    return false;
  }
  // The port must be the card's base port, not just one within its range. Base ports are unique by
  // now, since overlapping cards have been refused, so the first match is the only one.
  for (CardConfig& c : cards) {
    if (c.port != port) continue;
    std::string why;
    // The signal is parsed straight into the channel's slot, in place of what the scenario file or
    // an earlier --input put there.
    if (!parseSignal(spec.substr(eq + 1), c.inputs[static_cast<size_t>(ch)], loadRecording, why)) {
      err = "--input " + spec + ": " + why;
      return false;
    }
    return true;
  }
  err = "--input: no card at port " + spec.substr(0, colon);
  return false;
}

// Reads PORT[,key=value]... on top of the CardConfig defaults, left to right, so a repeated key
// takes its last value. On failure c may be partly filled; parseOptions then drops it.
bool parseCard(const std::string& spec, CardConfig& c, std::string& err) {
  std::vector<std::string> parts = split(spec, ',');
  if (!parsePort(parts[0], c.port)) {
    err = "--card: bad port '" + parts[0] + "' (hex, at most FFF8)";
    return false;
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    size_t eq = parts[i].find('=');
    // Without an equals sign, eq is npos: the key is the whole part and the value is empty, which
    // is left to applyCardSetting to judge.
    std::string key = parts[i].substr(0, eq);
    std::string val = eq == std::string::npos ? "" : parts[i].substr(eq + 1);
    if (!applyCardSetting(c, key, val, err)) {
      // applyCardSetting words its errors without naming an option, so the option is put in front
      // here.
      err = "--card: " + err;
      return false;
    }
  }
  return true;
}

// The cards of the scenario file with the command line's on top: a --card replaces the file's
// card at its port, the --input settings come last.
bool mergeCards(const std::vector<CardConfig>& fileCards, std::vector<CardConfig>& cards, std::string& err) {
  std::vector<CardConfig> merged = fileCards;
  for (const CardConfig& c : cards) {
    bool replaced = false;
    for (CardConfig& f : merged)
      if (f.port == c.port) {
        // The whole card is replaced, inputs included; nothing of the file's card at this port
        // survives, not even settings the --card leaves out.
        f = c;
        replaced = true;
      }
    if (!replaced) merged.push_back(c);
  }
  // Counted again after merging, because 10 cards from the file and 10 others from the command
  // line each pass alone but make 20.
  if (merged.size() > kMaxCards) {
    err = "at most 16 cards";
    return false;
  }
  // Each pair is compared as half-open ranges. With 8 ports a card, 0x300 and 0x304 overlap, while
  // 0x300 and 0x308 are neighbours and allowed.
  for (size_t i = 0; i < merged.size(); ++i)
    for (size_t j = i + 1; j < merged.size(); ++j)
      if (merged[i].port < merged[j].port + M_KQ_CARD_PORTS && merged[j].port < merged[i].port + M_KQ_CARD_PORTS) {
        err = "--card: port ranges of two cards overlap";
        return false;
      }
  // The caller's list changes only here, after the checks have passed.
  cards = std::move(merged);
  return true;
}

}  // namespace

// The limit is on the base port, lowered so that the card's last port still fits under kMaxPort.
// On failure port keeps its value.
bool parsePort(const std::string& s, uint32_t& port) {
  uint64_t v = 0;
  if (!parseHex(s, kMaxPort - (M_KQ_CARD_PORTS - 1), v)) return false;
  port = static_cast<uint32_t>(v);
  return true;
}

// Takes the full 32-bit range, read as hex: "0203" gives 0x0203, not decimal 203.
bool parseVersion(const std::string& s, uint32_t& version) {
  uint64_t v = 0;
  if (!parseHex(s, std::numeric_limits<uint32_t>::max(), v)) return false;
  version = static_cast<uint32_t>(v);
  return true;
}

// Applies one setting and changes c only when the value is accepted, so a refused value leaves the
// card as it was.
bool applyCardSetting(CardConfig& c, const std::string& key, const std::string& val, std::string& err) {
  uint64_t v = 0;
  if (key == "irq") {
    int64_t irq = 0;
    bool ok = parseSigned(val, 0, kMaxIrqLine, irq);
    // The range check comes first, so the line test only sees a number that was parsed and lies
    // within 0..15.
    if (!ok || !M_KQ_IRQ_LINE_VALID(irq)) {
      err = "irq must be 5, 10, 11, 12 or 15";
      return false;
    }
    c.irq = static_cast<int>(irq);
  } else if (key == "channels") {
    // Compared as text, so "08" or "16 " is refused although it could be read as a number.
    if (val != "8" && val != "16") {
      err = "channels must be 8 or 16";
      return false;
    }
    c.channels = val == "8" ? M_KQ_AIN_CHANNELS_FEW : M_KQ_AIN_CHANNELS;
  } else if (key == "bipolar") {
    if (val == "none") {
      // Every accepted value sets both flags, so that a later bipolar=1 also undoes an earlier
      // bipolar=both.
      c.bipolar1 = c.bipolar2 = false;
    } else if (val == "1") {
      c.bipolar1 = true;
      c.bipolar2 = false;
    } else if (val == "2") {
      c.bipolar1 = false;
      c.bipolar2 = true;
    } else if (val == "both") {
      c.bipolar1 = c.bipolar2 = true;
    } else {
      err = "bipolar must be none, 1, 2 or both";
      return false;
    }
  } else if (key == "fifo") {
    // parseUnsigned is given only an upper bound, so zero, a FIFO that could hold no sample, is
    // refused separately.
    if (!parseUnsigned(val, 10, kMaxFifo, v) || v == 0) {
      err = "fifo must be 1.." + std::to_string(kMaxFifo) + " samples";
      return false;
    }
    c.fifo = static_cast<uint32_t>(v);
  } else if (key == "conv-us") {
    // Zero is valid here and means instant conversion.
    if (!parseUnsigned(val, 10, kMaxConvUs, v)) {
      err = "conv-us must be 0.." + std::to_string(kMaxConvUs) + ": the card converts within one step (" +
            std::to_string(kMaxConvUs) + " us) of its clock";
      return false;
    }
    c.convUs = static_cast<uint32_t>(v);
  } else if (key == "noise") {
    if (!parseUnsigned(val, 10, kMaxNoise, v)) {
      err = "noise must be 0.." + std::to_string(kMaxNoise) + " codes";
      return false;
    }
    c.noise = static_cast<uint32_t>(v);
  } else {
    err = "unknown setting '" + key + "'";
    return false;
  }
  return true;
}

// An environment variable set to nothing counts as unset. The path is only composed, not checked
// for existence, and is empty when none of the three variables helps.
std::string defaultConfigPath() {
  if (const char* p = getenv("QEL_KERNEL_CONFIG"); p && *p) return p;
  if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/qel/kernel.toml";
  if (const char* h = getenv("HOME"); h && *h) return std::string(h) + "/.config/qel/kernel.toml";
  return {};
}

// Used only when neither the command line nor a scenario file gives a card. Unlike a bare --card,
// it has an interrupt line.
CardConfig defaultCard() {
  CardConfig c;
  c.port = kDefaultPort;
  c.irq = kDefaultIrq;
  return c;
}

// Arguments are read left to right and a repeated single-value option takes its last value. What
// depends on the final card list waits until after the loop.
bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& err) {
  std::vector<std::string> inputs;
  std::vector<std::string> versionsGiven;
  std::optional<uint64_t> seed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like, so "--dir --daemon" names a directory.
    // Advancing i keeps the loop from reading the value as an option; a still refers to the
    // option's own name.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        err = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    uint64_t u = 0;
    if (a == "status" && i == 0) {
      o.status = true;
    } else if (i == 0 && isControlCommand(a)) {
      o.command = a;
    } else if (!o.command.empty() && a != "--dir" && a != "--help" && a != "-h") {
      // After a control command, everything but --dir and help is passed on unparsed, so its
      // arguments are not mistaken for host options.
      o.commandArgs.push_back(a);
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--daemon") {
      o.daemon = true;
    } else if (a == "--persistent") {
      // Shares its field with --idle-exit, so the later of the two on the command line wins.
      o.idleExitSec = -1;
    } else if (a == "--dir") {
      if (!value(o.dir)) return false;
      if (o.dir.empty()) {
        err = "--dir needs a directory";
        return false;
      }
    } else if (a == "--idle-exit") {
      if (!value(v) || !parseUnsigned(v, 10, kMaxIdleSec, u)) {
        // This replaces the message from value(), so a missing number and a bad one read the same.
        err = "--idle-exit needs seconds (0.." + std::to_string(kMaxIdleSec) + ")";
        return false;
      }
      o.idleExitSec = static_cast<int>(u);
    } else if (a == "--card") {
      if (!value(v)) return false;
      CardConfig c;
      if (!parseCard(v, c, err)) return false;
      if (o.cards.size() >= kMaxCards) {
        err = "at most 16 cards";
        return false;
      }
      // Two --card options at the same port fail here as overlapping; replacing by port in
      // mergeCards applies only to the file's cards.
      for (const CardConfig& other : o.cards) {
        if (c.port < other.port + M_KQ_CARD_PORTS && other.port < c.port + M_KQ_CARD_PORTS) {
          err = "--card: port ranges of two cards overlap";
          return false;
        }
      }
      o.cards.push_back(c);
    } else if (a == "--config") {
      if (!value(o.config)) return false;
      if (o.config.empty()) {
        err = "--config needs a file";
        return false;
      }
    } else if (a == "--seed") {
      if (!value(v) || !parseUnsigned(v, 10, kMaxSeed, u)) {
        err = "--seed needs a number";
        return false;
      }
      // Kept as an optional so that an explicit --seed 0 still counts as given and beats the
      // file's seed.
      seed = u;
    } else if (a == "--input") {
      if (!value(v)) return false;
      // Kept as text because its card may come later on the command line, from the scenario file
      // or from the default.
      inputs.push_back(v);
    } else if (a == "--ntd-version" || a == "--vxd-version" || a == "--card-version") {
      if (!value(v) || !parseHex(v, std::numeric_limits<uint32_t>::max(), u)) {
        err = a + " needs a hex version";
        return false;
      }
      (a == "--ntd-version" ? o.ntdVersion : a == "--vxd-version" ? o.vxdVersion : o.cardVersion) =
          static_cast<uint32_t>(u);
      // The name is noted because the value alone cannot tell a version the user typed from the
      // default, and only the former may override the file.
      versionsGiven.push_back(a);
    } else {
      err = "unknown argument '" + a + "' (see --help)";
      return false;
    }
  }
  // These need no cards, so a broken scenario file cannot keep the user from the help text or from
  // reaching a running host.
  if (!o.command.empty() || o.status || o.help) return true;
  // An auto-started host (--daemon) reads the user's scenario file when there is one.
  std::string config = o.config;
  if (config.empty() && o.daemon) {
    std::string def = defaultConfigPath();
    // A missing file at the default path is passed over in silence, whereas one named with
    // --config goes to loadScenario whether or not it exists.
    if (!def.empty() && access(def.c_str(), F_OK) == 0) config = def;
  }
  if (!config.empty()) {
    Scenario sc;
    if (!loadScenario(config, sc, err)) return false;
    // From here on o.cards holds the file's cards too.
    if (!mergeCards(sc.cards, o.cards, err)) return false;
    auto given = [&](const char* opt) { return std::find(versionsGiven.begin(), versionsGiven.end(), opt) != versionsGiven.end(); };
    if (sc.ntdVersion && !given("--ntd-version")) o.ntdVersion = *sc.ntdVersion;
    if (sc.vxdVersion && !given("--vxd-version")) o.vxdVersion = *sc.vxdVersion;
    if (sc.cardVersion && !given("--card-version")) o.cardVersion = *sc.cardVersion;
    if (sc.seed && !seed) seed = sc.seed;
    o.configUsed = config;
  }
  // Checked after the merge, so a scenario that sets only a seed or versions still gets a card.
  if (o.cards.empty()) o.cards.push_back(defaultCard());
  // All cards get the same seed. With none from either source, each keeps the one its CardConfig
  // started with.
  if (seed)
    for (CardConfig& c : o.cards) c.seed = *seed;
  // Must come after the merge and the default card, or an --input for either of those would find
  // no card at its port.
  for (const std::string& in : inputs)
    if (!parseInput(in, o.cards, err)) return false;
  return true;
}

// The limits and defaults in this text are written out by hand and must be changed together with
// the constants, such as 16777216 for kMaxFifo.
std::string usageText() {
  return R"(usage: qel-kernel [--dir D] [--daemon] [--idle-exit S | --persistent] [--config FILE]
                  [--card PORT[,irq=N][,channels=8|16][,bipolar=none|1|2|both][,fifo=N]
                              [,conv-us=N][,noise=N]]...
                  [--input CARD:CH=SIGNAL]... [--seed N] [--ntd-version V]
                  [--vxd-version V] [--card-version V]
       qel-kernel status [--dir D]
)" + controlUsage() + R"(
The kernel host of the KQ-7420 kit: serves the command drivers "PXNDRV" and "PXVDRV.VXD",
the card device "KQ7420" and a simulated ISA bus with simulated KQ-7420 cards to every
process of this user, on kernel.sock in its directory.

  --dir D          host directory (default: $QEL_KERNEL_DIR, else $XDG_RUNTIME_DIR/qel,
                   else /tmp/qel-$UID); created with mode 0700, refused unless it is ours
                   and closed to group and others
  --daemon         detach: run in the background, log to syslog (without syslog: to
                   kernel.log in the host directory); without --config, reads
                   the scenario file $QEL_KERNEL_CONFIG, else $XDG_CONFIG_HOME/qel/kernel.toml
                   (~/.config/qel/kernel.toml) when it exists (an auto-started host does this)
  --idle-exit S    exit S seconds after the last client left (default 30; also S seconds
                   after start when nobody connects); not once "set" gave a signal
  --persistent     never exit for idleness
  --config FILE    a scenario file (TOML): the cards and their signals, see below; --card
                   replaces the file's card at the same port, --input and --seed come last
  --card ...       a simulated card at base PORT (hex, with or without 0x).  Without any
                   card: one card at 0x300, irq 5, 16 channels, both outputs bipolar.
                   A --card gets 16 channels, both outputs bipolar, a FIFO of 65536
                   samples, instant conversion, no noise and no interrupt line unless set:
                     irq=N          interrupt line 5, 10, 11, 12 or 15
                     channels=8|16  input channels (status bit 7)
                     bipolar=...    which outputs work over +-10 V (others 0..10 V)
                     fifo=N         sample FIFO size (1..16777216)
                     conv-us=N      conversion time in microseconds, 0..10 (0: instant); the
                                    card converts within one 10 us step of its clock
                     noise=N        peak noise in codes (the low 3 bits then carry noise)
  --input CARD:CH=SIGNAL
                   the signal on input channel CH (0..15) of the card at base port CARD:
)" + signalGrammarHelp() + R"(  --seed N         seed of the noise signals (default 1): the same scenario with the same
                   seed gives the same samples
  --ntd-version V  version word of PXNDRV (hex, default 0203)
  --vxd-version V  version word of PXVDRV.VXD (hex, default 0203)
  --card-version V version word of KQ7420 (hex, default 0210)
  --help           this text

  status           ask the running host what it holds: cards with their outputs in volts,
                   inputs' signals and active faults, resource registrations with the
                   process holding each, open device channels.
  set              give running cards new signals, from the next conversion on:
                     qel-kernel set 0x300:3=sine:1000mV:50Hz 0x300:4=replay:run.h5:2
  fault            show a running card a fault, as the card would show it:
                     overflow          the next pass's samples are lost, status bit 3 set
                     drop-interrupts N the next N interrupts never arrive
                     unplug            every port of the card reads 0xFFFF, writes are lost
                     replug            the card is back, in its power-on state
                     stall MS          no conversion for MS ms: due ones start late
  stop             end the running host cleanly and wait until it has gone: clients' next
                   calls fail, open cards are reset
  why              why card CARD (1..16) at PORT would not open for another program: the
                   process holding its number or ports, or no card answering at the port
  cards            every card on the bus, a line each: port, interrupt line, channels, and
                   the card number and process where one holds it
  Control commands are served only to the host's own user.

Scenario file (TOML), the settings of --card and --input in the same words:
  seed = 7
  [[card]]
  port = 0x300
  irq = 5
  conv-us = 4
  [card.inputs]
  0 = "out1"
  2 = "sine:1000mV:50Hz"
A replay FILE given with a relative path is found beside the scenario file.  Errors name
the file, the line and the key.

Microsecond delays are served exactly up to 1 s (1000000 us); a longer one is refused.
Exit status: 0 clean exit or command done, 1 error (a bad option or scenario, a refused
command, no host running), 2 another host already runs in the directory.
)";
}

// The first non-empty source wins. The name is only composed here, not created or checked; the
// user id in the last fallback keeps the directories of different users apart.
std::string hostDirectory(const Options& o) {
  if (!o.dir.empty()) return o.dir;
  if (const char* d = getenv("QEL_KERNEL_DIR"); d && *d) return d;
  if (const char* x = getenv("XDG_RUNTIME_DIR"); x && *x) return std::string(x) + "/qel";
  return "/tmp/qel-" + std::to_string(getuid());
}

}  // namespace qelk
