// The test card module's contract with the tests: behaviour chosen by card number, and the
// counters it exports at ordinal 5.
#pragma once

#include <cstdint>

#include "mDriver.h"

namespace qeltest {

inline constexpr int kFakeMaxCards = 16;
inline constexpr int kFakeStatsOrdinal = 5;

// Card numbers with special behaviour (1..16 otherwise behave like a plain card).
inline constexpr int kCardRefusesOpen = 11;    // driver Open answers -19 until enabled by Config
inline constexpr int kCardKeptAfterClose = 12; // driver Close sets the keep bit until Config
inline constexpr int kCardStaysOpen = 13;      // driver Close leaves the open bit until Config
inline constexpr int kCardNullDriver = 14;     // creation answers 0 without a driver
inline constexpr int kCardForeignDriver = 15;  // creation answers 0 with a card record

// Config(dH, kFakeConfigPlain, 0) makes a special driver behave like a plain one.
inline constexpr int kFakeConfigPlain = 0x5EED;

struct FakeOpenArgs {
  unsigned port;
  uint32_t mem;
  int irqNo;
  int dmaNo;
};

struct FakeCardStats {
  int attachCalls;      // DllMain process attach
  int createCalls;      // entry point 2, create driver
  int closeCalls;       // entry point 3, close driver
  int locateCalls;      // entry point 4, locate driver
  int openCalls;        // driver Open slot
  int lastCreateCardNo;
  FakeOpenArgs lastCreate;
  FakeOpenArgs lastOpen;
  void* lastClosed;     // driver handed to the close entry point
};

using FakeStatsFn = FakeCardStats* (*)();

}  // namespace qeltest
