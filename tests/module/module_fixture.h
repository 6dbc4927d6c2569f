// Loads the card module against the in-process fake bus and reaches it through its entry
// points and its records' slots.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "fake_bus.h"
#include "mDriver.h"
#include "mUntAin.h"
#include "mUntAout.h"
#include "mUntClk.h"
#include "mUntHint.h"
#include "qelw32.h"

namespace kqtest {

using GetVersionFn = int (*)(int*);
using CreateDriverFn = int (*)(int, unsigned, uint32_t, int, int, DriverInfo**);
using CloseDriverFn = int (*)(DriverInfo*);
using LocateDriverFn = int (*)(int, DriverInfo**);

inline constexpr char kModuleName[] = "KQ7420.DLL";

// The module's four entry points, bound by ordinal.
struct Entries {
  GetVersionFn getVersion = nullptr;
  CreateDriverFn createDriver = nullptr;
  CloseDriverFn closeDriver = nullptr;
  LocateDriverFn locateDriver = nullptr;
};

Entries bindEntries(HMODULE mod);

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the module (after the test configured the bus).
  void load();
  void unload();
  // Creates card cardNo and returns its driver, failing the test otherwise.
  DriverInfo* create(int cardNo = 1, unsigned port = 0x300, int irq = 5);
  // Creates the card, opens the driver and the card (control word given).
  CardInfo* openCard(int irq = 5, unsigned control = 0);

  UnitInfo* unit(int index) const { return card_->units[index]; }
  AinUnitInfo* ain() const { return reinterpret_cast<AinUnitInfo*>(unit(0)); }
  AoutUnitInfo* aout(int n) const { return reinterpret_cast<AoutUnitInfo*>(unit(n)); }
  ClockUnitInfo* clock() const { return reinterpret_cast<ClockUnitInfo*>(unit(3)); }
  HintUnitInfo* hint() const { return reinterpret_cast<HintUnitInfo*>(unit(4)); }

  FakeBus& bus = FakeBus::instance();
  HMODULE mod_ = nullptr;
  Entries e_;
  DriverInfo* driver_ = nullptr;
  CardInfo* card_ = nullptr;
};

}  // namespace kqtest
