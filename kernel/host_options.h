// host_options.h - the host's command line.
#ifndef QELK_HOST_OPTIONS_H
#define QELK_HOST_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim_card.h"

namespace qelk {

inline constexpr uint32_t kDefaultNtdVersion = 0x0203;
inline constexpr uint32_t kDefaultVxdVersion = 0x0203;
inline constexpr uint32_t kDefaultCardVersion = 0x0210;
inline constexpr int kDefaultIdleExitSec = 30;

struct Options {
  std::string dir;                 // empty: QEL_KERNEL_DIR, $XDG_RUNTIME_DIR/qel, /tmp/qel-$UID
  bool daemon = false;
  int idleExitSec = kDefaultIdleExitSec;  // -1: persistent
  std::vector<CardConfig> cards;   // empty after parsing means the default card
  uint32_t ntdVersion = kDefaultNtdVersion;
  uint32_t vxdVersion = kDefaultVxdVersion;
  uint32_t cardVersion = kDefaultCardVersion;
  bool help = false;
  bool status = false;             // "qel-kernel status"
  std::string config;              // --config FILE
  std::string configUsed;          // the scenario file read, if any
  std::string command;             // a control command ("set", "fault"): sent to the running host
  std::vector<std::string> commandArgs;
};

// Parses the arguments (argv[0] excluded); false with a message in err on a bad one.  Fills in
// the default card when no --card is given.
bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& err);
// A card setting of --card or of a scenario file (key as in --card); false with a message.
bool applyCardSetting(CardConfig& c, const std::string& key, const std::string& value, std::string& err);
// A card's base port, hex with or without 0x, at most FFF8.
bool parsePort(const std::string& s, uint32_t& port);
// A version word in hex.
bool parseVersion(const std::string& s, uint32_t& version);
// The scenario file an auto-started host reads: $QEL_KERNEL_CONFIG, else
// $XDG_CONFIG_HOME/qel/kernel.toml, else ~/.config/qel/kernel.toml.
std::string defaultConfigPath();
// The --help text.
std::string usageText();
// The card every host has when no --card is given: 0x300, irq 5, 16 channels, both bipolar.
CardConfig defaultCard();
// The host directory from the options and the environment.
std::string hostDirectory(const Options& o);

}  // namespace qelk

#endif
