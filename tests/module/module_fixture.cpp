/*
 * Takes the card module through one load and unload per test: SetUp resets the bus, and loading
 * waits for the first create, which leaves the test room to configure the bus in between.
 */
#include "module_fixture.h"

namespace kqtest {

template <typename Fn>
Fn entry(HMODULE mod, int ordinal) {
  // The step through void (*)() avoids the compiler's warning about casts between unlike function
  // types.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(mod, MAKEINTRESOURCE(ordinal))));
}

Entries bindEntries(HMODULE mod) {
  Entries e;
  e.getVersion = entry<GetVersionFn>(mod, 1);
  e.createDriver = entry<CreateDriverFn>(mod, 2);
  e.closeDriver = entry<CloseDriverFn>(mod, 3);
  e.locateDriver = entry<LocateDriverFn>(mod, 4);
  return e;
}

void ModuleTest::SetUp() { bus.reset(); }

void ModuleTest::TearDown() { unload(); }

void ModuleTest::load() {
  mod_ = LoadLibraryA(kModuleName);
  ASSERT_NE(mod_, nullptr) << "the card module did not load";
  e_ = bindEntries(mod_);
  ASSERT_NE(e_.createDriver, nullptr);
}

void ModuleTest::unload() {
  // The records belong to the module, so both pointers are cleared with it; a second unload does
  // nothing.
  if (mod_ != nullptr) FreeLibrary(mod_);
  mod_ = nullptr;
  driver_ = nullptr;
  card_ = nullptr;
}

DriverInfo* ModuleTest::create(int cardNo, unsigned port, int irq) {
  if (mod_ == nullptr) load();
  DriverInfo* d = nullptr;
  EXPECT_EQ(e_.createDriver(cardNo, port, 0, irq, 0, &d), M_OK);
  return d;
}

CardInfo* ModuleTest::openCard(int irq, unsigned control) {
  driver_ = create(1, 0x300, irq);
  if (driver_ == nullptr) return nullptr;
  EXPECT_EQ(driver_->Open(driver_, 0, 0, 0, 0), M_OK);
  card_ = driver_->card;
  EXPECT_EQ(card_->Open(card_, control), M_OK);
  // Leaves only the test's own requests to be counted.
  bus.clearLogs();
  return card_;
}

}  // namespace kqtest
