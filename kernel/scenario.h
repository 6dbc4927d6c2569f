// scenario.h - scenario files: the simulated cards and their signals in TOML.
//
//   seed = 7                      # of the noise signals (as --seed)
//   card-version = 0x0210         # also ntd-version, vxd-version (as the options)
//   [[card]]
//   port = 0x300                  # then irq, channels, bipolar, fifo, conv-us, noise as in --card
//   irq = 5
//   [card.inputs]                 # channel = a signal in the --input grammar
//   0 = "out1"
//   2 = "sine:1000mV:50Hz"
// Replay files named with a relative path are found beside the scenario file.
#ifndef QELK_SCENARIO_H
#define QELK_SCENARIO_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_card.h"

namespace qelk {

struct Scenario {
  std::vector<CardConfig> cards;
  std::optional<uint64_t> seed;
  std::optional<uint32_t> ntdVersion, vxdVersion, cardVersion;
};

// Reads a scenario file; false with "FILE:LINE: KEY: what is wrong" in err.
bool loadScenario(const std::string& path, Scenario& sc, std::string& err);
// The same from text; path names it in messages and anchors relative replay files.
bool parseScenario(std::string_view text, const std::string& path, Scenario& sc, std::string& err);

}  // namespace qelk

#endif
