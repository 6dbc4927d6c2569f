// Open, locate and close of drivers against the test card modules kq7421 and kq0123: module
// loading and its reference held by the driver, the name forms, and the failure paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_card.h"
#include "qel.h"

namespace qeltest {
namespace {

// The tests open, locate and close drivers through the library calls and check after the steps
// whether the card module is still loaded, which makes module references visible from outside. The
// fixture's parameter picks the platform family through an environment variable, and both SetUp
// and TearDown demand that KQ7421.DLL is not loaded, so a test has to close every driver it
// opened. The module's own counters, reached through stats(), show which calls arrived in it. They
// can be fetched only while the module is loaded, so tests read them before the last close.
constexpr unsigned kType = 0x7421;
constexpr const char* kModule = "KQ7421.DLL";
constexpr unsigned kShortType = 0x0123;
constexpr unsigned kMissingType = 0x7422;  // no module file of this type exists

// Put into an output before a call that should fail. If the value is still there afterwards, the
// call did not write the output; a null start value could not tell that from a call that stores
// null. The pointers are only compared, never dereferenced.
DriverInfo* const kUntouchedDriver = reinterpret_cast<DriverInfo*>(0x5A5A5A5A);
CardInfo* const kUntouchedCard = reinterpret_cast<CardInfo*>(0x5A5A5A5A);

// GetModuleHandleA takes no reference, so asking does not change the count under test.
bool loaded(const char* name) { return GetModuleHandleA(name) != nullptr; }

// Finds the counters by export ordinal in the module that is already loaded. The result is null
// when the module is not loaded or lacks the export, so calls that use it unchecked must come
// while a driver still holds the module.
FakeCardStats* stats(const char* name = kModule) {
  HMODULE mod = GetModuleHandleA(name);
  if (mod == nullptr) return nullptr;
  FARPROC entry = GetProcAddress(mod, MAKEINTRESOURCE(kFakeStatsOrdinal));
  auto fn = reinterpret_cast<FakeStatsFn>(reinterpret_cast<void (*)()>(entry));
  return fn == nullptr ? nullptr : fn();
}

// The platform family the location path is chosen by: NT, 95, or undeterminable.
class DriverLifecycle : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The empty parameter leaves the variable unset, which is the NT run.
    if (*GetParam() != '\0') setenv("QEL_WINDOWS_FAMILY", GetParam(), 1);
    ASSERT_FALSE(loaded(kModule)) << "a previous test left the module loaded";
  }
  // Runs even after a failed ASSERT in the test body, so the family setting does not leak into the
  // next test. Only KQ7421.DLL is checked here; a test that uses another module has to check that
  // one itself.
  void TearDown() override {
    unsetenv("QEL_WINDOWS_FAMILY");
    EXPECT_FALSE(loaded(kModule));
  }
};

INSTANTIATE_TEST_SUITE_P(Families, DriverLifecycle, ::testing::Values("", "95", "unknown"),
                         [](const auto& info) {
                           // GoogleTest does not accept an empty test name, so the empty parameter
                           // is shown as NT.
                           return std::string(*info.param ? info.param : "NT");
                         });

TEST_P(DriverLifecycle, OpenLocateAndCloseHandTheModuleReferenceToTheDriver) {
  DriverInfo* dH = nullptr;
  ASSERT_EQ(mOpenDriver(kType, 1, 0x300, 0xFFFFFFFFu, -1, 0, &dH), M_OK);
  ASSERT_NE(dH, nullptr);
  ASSERT_TRUE(loaded(kModule));
  FakeCardStats* st = stats();
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->attachCalls, 1);
  EXPECT_EQ(st->lastCreateCardNo, 1);
  // The four resource values must reach both the creation and the open call unchanged, including
  // the all-ones memory address and the interrupt number -1.
  EXPECT_EQ(st->lastCreate.port, 0x300u);
  EXPECT_EQ(st->lastCreate.mem, 0xFFFFFFFFu);
  EXPECT_EQ(st->lastCreate.irqNo, -1);
  EXPECT_EQ(st->lastCreate.dmaNo, 0);
  EXPECT_EQ(st->lastOpen.port, 0x300u);
  EXPECT_EQ(st->lastOpen.mem, 0xFFFFFFFFu);
  EXPECT_EQ(st->lastOpen.irqNo, -1);
  EXPECT_EQ(st->lastOpen.dmaNo, 0);
  EXPECT_EQ(dH->sts & M_STS_OPEN, M_STS_OPEN);
  EXPECT_NE(dH->handleDLL, nullptr);

  DriverInfo* located = nullptr;
  EXPECT_EQ(mLocateDriver(kType, 1, &located), M_OK);
  EXPECT_EQ(located, dH);
  CardInfo* card = nullptr;
  CardInfo* viaDriver = nullptr;
  EXPECT_EQ(mLocateCard(kType, 1, &card), M_OK);
  // The card found by type and number must be the one reached through the driver, and the links
  // back from card and unit must lead to the same objects.
  EXPECT_EQ(mDriverGetCard(dH, &viaDriver), M_OK);
  EXPECT_EQ(card, viaDriver);
  EXPECT_EQ(_mGetDriverFromCard(card), dH);
  UnitInfo* unit = nullptr;
  EXPECT_EQ(mCardGetUnitList(card, 0, &unit), M_OK);
  EXPECT_EQ(_mGetCardFromUnit(unit), card);

  // With one more reference of our own, the close releases exactly the driver's.
  HMODULE extra = LoadLibraryA(kModule);
  // This reference keeps the module loaded after the close, so st can still be read. A close that
  // released two references would fail the loaded check right after it, and one that released none
  // would fail the check after FreeLibrary.
  ASSERT_NE(extra, nullptr);
  const int closesBefore = st->closeCalls;
  EXPECT_EQ(mCloseDriver(dH), M_OK);
  ASSERT_TRUE(loaded(kModule));
  EXPECT_EQ(st->closeCalls, closesBefore + 1);
  EXPECT_EQ(st->lastClosed, dH);
  // The module is still loaded here, so the lookup fails because the driver is gone. The second
  // round below gets the same error with the module gone as well.
  located = kUntouchedDriver;
  EXPECT_EQ(mLocateDriver(kType, 1, &located), M_ERR_LOCATE);
  EXPECT_EQ(located, kUntouchedDriver);
  FreeLibrary(extra);
  EXPECT_FALSE(loaded(kModule));

  located = kUntouchedDriver;
  card = kUntouchedCard;
  EXPECT_EQ(mLocateDriver(kType, 1, &located), M_ERR_LOCATE);
  EXPECT_EQ(mLocateCard(kType, 1, &card), M_ERR_LOCATE);
  EXPECT_EQ(located, kUntouchedDriver);
  EXPECT_EQ(card, kUntouchedCard);
}

TEST_P(DriverLifecycle, SecondOpenOfTheSameCardIsRefusedAndTheFirstStaysUsable) {
  DriverInfo* first = nullptr;
  ASSERT_EQ(mOpenDriver(kType, 2, 0x310, 0, 5, 0, &first), M_OK);
  const int createsBefore = stats()->createCalls;
  DriverInfo* second = kUntouchedDriver;
  EXPECT_EQ(mOpenDriver(kType, 2, 0x310, 0, 5, 0, &second), M_ERR_OPEN);
  EXPECT_EQ(second, kUntouchedDriver);
  EXPECT_EQ(stats()->createCalls, createsBefore) << "an existing driver is located, not created";
  // Asks the first driver after the refused open, to show that the refusal did not close it.
  unsigned sts = 0;
  EXPECT_EQ(mDriverGetStatus(first, &sts), M_OK);
  EXPECT_EQ(sts & M_STS_OPEN, M_STS_OPEN);
  EXPECT_EQ(mCloseDriver(first), M_OK);
  EXPECT_FALSE(loaded(kModule)) << "the refused open took no module reference";
}

// Traced by references: opening cards 3 and 4 gives two, closing card 3 leaves one and the module
// stays, closing card 4 leaves none and it unloads.
TEST_P(DriverLifecycle, EveryDriverHoldsItsOwnReference) {
  DriverInfo* a = nullptr;
  DriverInfo* b = nullptr;
  ASSERT_EQ(mOpenDriver(kType, 3, 0x320, 0, 0, 0, &a), M_OK);
  ASSERT_EQ(mOpenDriver(kType, 4, 0x330, 0, 0, 0, &b), M_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(mCloseDriver(a), M_OK);
  EXPECT_TRUE(loaded(kModule));
  DriverInfo* located = nullptr;
  EXPECT_EQ(mLocateDriver(kType, 4, &located), M_OK);
  EXPECT_EQ(located, b);
  EXPECT_EQ(mCloseDriver(b), M_OK);
  EXPECT_FALSE(loaded(kModule));
}

TEST_P(DriverLifecycle, ADriverThatStaysAfterCloseKeepsTheModuleLoaded) {
  struct Case {
    int cardNo;
    uint32_t stsAfterClose;
  };
  for (const Case c : {Case{kCardKeptAfterClose, M_STS_KEEP}, Case{kCardStaysOpen, M_STS_OPEN}}) {
    SCOPED_TRACE(c.cardNo);
    DriverInfo* dH = nullptr;
    ASSERT_EQ(mOpenDriver(kType, c.cardNo, 0x340, 0, 0, 0, &dH), M_OK);
    const int closesBefore = stats()->closeCalls;
    EXPECT_EQ(mCloseDriver(dH), M_OK);
    ASSERT_TRUE(loaded(kModule));
    EXPECT_EQ(stats()->closeCalls, closesBefore) << "the driver must not be handed back";
    // Compares the whole status word, so no other bit may be left set.
    EXPECT_EQ(dH->sts, c.stsAfterClose);
    DriverInfo* located = nullptr;
    EXPECT_EQ(mLocateDriver(kType, c.cardNo, &located), M_OK);
    EXPECT_EQ(located, dH);

    // Back to plain behaviour; the driver still holds the reference its creation took.
    EXPECT_EQ(mDriverConfig(dH, kFakeConfigPlain, 0), M_OK);
    // The kept driver has lost its open bit, and closing a driver that is not open fails, so it is
    // opened again first. That open returns the existing driver. The card that stayed open goes
    // straight to the close.
    if ((dH->sts & M_STS_OPEN) == 0) {
      DriverInfo* again = nullptr;
      ASSERT_EQ(mOpenDriver(kType, c.cardNo, 0x340, 0, 0, 0, &again), M_OK);
      EXPECT_EQ(again, dH);
    }
    EXPECT_EQ(mCloseDriver(dH), M_OK);
    EXPECT_FALSE(loaded(kModule));
  }
}

TEST_P(DriverLifecycle, ADriverThatRefusesToOpenStaysInItsModule) {
  DriverInfo* dH = kUntouchedDriver;
  EXPECT_EQ(mOpenDriver(kType, kCardRefusesOpen, 0x350, 0, 0, 0, &dH), M_ERR_OPEN);
  EXPECT_EQ(dH, kUntouchedDriver);
  // The open failed, but the driver was created and still holds its reference, unlike in
  // FailedCreationReleasesTheModule.
  ASSERT_TRUE(loaded(kModule));
  DriverInfo* located = nullptr;
  ASSERT_EQ(mLocateDriver(kType, kCardRefusesOpen, &located), M_OK);
  // Not open: the close fails and nothing is released.
  EXPECT_EQ(mCloseDriver(located), M_ERR_DRIVER_CLOSE);
  EXPECT_TRUE(loaded(kModule));

  // Once the module lets the card open, the same driver is reused, and a single close is enough to
  // unload the module.
  EXPECT_EQ(mDriverConfig(located, kFakeConfigPlain, 0), M_OK);
  ASSERT_EQ(mOpenDriver(kType, kCardRefusesOpen, 0x350, 0, 0, 0, &dH), M_OK);
  EXPECT_EQ(dH, located);
  EXPECT_EQ(mCloseDriver(dH), M_OK);
  EXPECT_FALSE(loaded(kModule));
}

TEST_P(DriverLifecycle, FailedCreationReleasesTheModule) {
  struct Case {
    const char* what;
    int cardNo;
  };
  // The first card number is refused by the module, hence M_ERR_OPEN and not the M_ERR_RANGE that
  // card 0 gives.
  const Case cases[] = {{"card number the module refuses", kFakeMaxCards + 1},
                        {"success without a driver", kCardNullDriver},
                        {"success with a record that is no driver", kCardForeignDriver}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverInfo* dH = kUntouchedDriver;
    EXPECT_EQ(mOpenDriver(kType, c.cardNo, 0x360, 0, 0, 0, &dH), M_ERR_OPEN);
    EXPECT_EQ(dH, kUntouchedDriver);
    EXPECT_FALSE(loaded(kModule));
  }
}

TEST_P(DriverLifecycle, BadCardNumberOrMissingModule) {
  struct Case {
    const char* what;
    unsigned type;
    int cardNo;
    int expect;
  };
  const Case cases[] = {{"card 0", kType, 0, M_ERR_RANGE},
                        {"card -1", kType, -1, M_ERR_RANGE},
                        {"no module file", kMissingType, 1, M_ERR_MODULE_LOAD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverInfo* dH = kUntouchedDriver;
    EXPECT_EQ(mOpenDriver(c.type, c.cardNo, 0x300, 0, 0, 0, &dH), c.expect);
    EXPECT_EQ(dH, kUntouchedDriver);
    EXPECT_FALSE(loaded(kModule)) << "no module is touched";
  }
}

// Type 0x0123: the open name KQ0123.DLL loads kq0123.so, the location name KQ123.DLL finds no
// module, so the driver cannot be located although it exists.
TEST_P(DriverLifecycle, ShortTypeOpensButCannotBeLocated) {
  DriverInfo* dH = nullptr;
  ASSERT_EQ(mOpenDriver(kShortType, 1, 0x300, 0, 0, 0, &dH), M_OK);
  EXPECT_TRUE(loaded("KQ0123.DLL"));
  EXPECT_FALSE(loaded("KQ123.DLL"));
  DriverInfo* located = kUntouchedDriver;
  EXPECT_EQ(mLocateDriver(kShortType, 1, &located), M_ERR_LOCATE);
  EXPECT_EQ(located, kUntouchedDriver);

  // Not located, so a second open loads again and the module refuses the second creation;
  // the reference that open took is released again.
  DriverInfo* second = kUntouchedDriver;
  EXPECT_EQ(mOpenDriver(kShortType, 1, 0x300, 0, 0, 0, &second), M_ERR_OPEN);
  EXPECT_EQ(second, kUntouchedDriver);
  EXPECT_TRUE(loaded("KQ0123.DLL"));
  // Both opens reached the creation, whereas a second open of a driver that can be located leaves
  // this count alone.
  EXPECT_EQ(stats("KQ0123.DLL")->createCalls, 2);

  EXPECT_EQ(mCloseDriver(dH), M_OK);
  EXPECT_FALSE(loaded("KQ0123.DLL"));
}

TEST(DriverNames, OpenAndLocationNames) {
  struct Case {
    unsigned type;
    const char* open;
    const char* locate;
  };
  const Case cases[] = {
      {M_KQ_CARD_TYPE, "KQ7420.DLL", "KQ7420.DLL"},     {0x0123, "KQ0123.DLL", "KQ123.DLL"},
      {0x1000, "KQ1000.DLL", "KQ1000.DLL"},     {0xFFFF, "KQffff.DLL", "KQffff.DLL"},
      {0xABCD, "KQabcd.DLL", "KQabcd.DLL"},     {0x0000, "KQ0000.DLL", "KQ0.DLL"},
      {0x0005, "KQ0005.DLL", "KQ5.DLL"},        {0x10000, "KQ10000.DLL", "KQ0.DLL"},
      {0x17420, "KQ17420.DLL", "KQ7420.DLL"},   {0xFFFFFFFF, "KQffffffff.DLL", "KQffff.DLL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type);
    char open[M_DRIVER_OPEN_NAME_SIZE + 1];
    char locate[M_DRIVER_LOCATE_NAME_SIZE + 1];
    open[M_DRIVER_OPEN_NAME_SIZE] = '#';
    locate[M_DRIVER_LOCATE_NAME_SIZE] = '#';
    _mFormDriverOpenName(c.type, open);
    _mFormDriverLocateName(c.type, locate);
    EXPECT_STREQ(open, c.open);
    EXPECT_STREQ(locate, c.locate);
    EXPECT_EQ(open[M_DRIVER_OPEN_NAME_SIZE], '#') << "wrote past the buffer";
    EXPECT_EQ(locate[M_DRIVER_LOCATE_NAME_SIZE], '#') << "wrote past the buffer";
  }
}

}  // namespace
}  // namespace qeltest
