// Module records on the small test modules: load and locate, reference counts, a module whose
// attach fails, entry-point forwarding, and a module lacking entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "chtest_module.h"
#include "qel.h"

namespace qeltest {
namespace {

// Loads small test modules through the library's module records and follows their reference
// counts. An init call loads the module and fills the record, an end call releases it and zeroes
// the record; create and delete do the same for a record the library supplies. A locate call binds
// a record to a module already loaded and takes no reference, so such a record cannot be ended.
// Loaded modules belong to the process, so a test must release what it loads before the next one
// starts.
char kModule[] = "CHTEST.DLL";
char kFailing[] = "CHTESTFAIL.DLL";
char kPartial[] = "CHTESTPART.DLL";
char kMissing[] = "CHNOSUCH.DLL";

signed char* sc(char* s) { return reinterpret_cast<signed char*>(s); }
// GetModuleHandleA adds no reference, so asking does not change the counts under test.
bool loaded(const char* name) { return GetModuleHandleA(name) != nullptr; }

bool allZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(LibLoader, InitLocateEnd) {
  ASSERT_FALSE(loaded(kModule));
  LibInfo located;
  EXPECT_EQ(_mLocateLib(sc(kModule), &located), -13);
  EXPECT_EQ(located.mark, 0u);

  LibInfo lib;
  ASSERT_EQ(mInitLib(sc(kModule), &lib), 0);
  EXPECT_EQ(lib.mark, M_MARK_LIB);
  EXPECT_EQ(lib.ver, M_OBJ_VERSION);
  // Compares pointers, not text: the record keeps the caller's name pointer, so the name must live
  // as long as the record uses it.
  EXPECT_EQ(lib.name, sc(kModule));
  EXPECT_NE(lib.hDll, nullptr);
  EXPECT_NE(lib.hMod, nullptr);
  EXPECT_NE(lib.GetVersion, nullptr);
  int ver = 0;
  EXPECT_EQ(mLibGetVersion(&lib, &ver), 0);
  EXPECT_EQ(ver, CHTEST_VERSION);

  ASSERT_EQ(_mLocateLib(sc(kModule), &located), 0);
  EXPECT_EQ(located.hDll, nullptr);
  EXPECT_EQ(located.hMod, lib.hMod);
  EXPECT_EQ(located.GetVersion, lib.GetVersion);
  const LibInfo before = located;
  EXPECT_EQ(mEndLib(&located), -10);  // a located record holds no load reference
  EXPECT_EQ(std::memcmp(&located, &before, sizeof before), 0);

  EXPECT_EQ(mEndLib(&lib), 0);
  EXPECT_TRUE(allZero(&lib, sizeof lib));
  // The mark went to 0 with the rest of the record, so a second end is refused instead of dropping
  // a reference it does not hold.
  EXPECT_EQ(mEndLib(&lib), -6);
  EXPECT_FALSE(loaded(kModule));
  EXPECT_EQ(mLibGetVersion(&lib, &ver), -6);
  EXPECT_EQ(mEndLib(nullptr), -4);
}

// Each init takes its own reference: the count goes 2, 1, 0, and the module stays usable through b
// after a has ended.
TEST(LibLoader, TwoInitsAndOneEndLeaveTheModuleLoaded) {
  LibInfo a, b;
  ASSERT_EQ(mInitLib(sc(kModule), &a), 0);
  ASSERT_EQ(mInitLib(sc(kModule), &b), 0);
  EXPECT_EQ(mEndLib(&a), 0);
  EXPECT_TRUE(loaded(kModule));
  int ver = 0;
  EXPECT_EQ(mLibGetVersion(&b, &ver), 0);
  EXPECT_EQ(mEndLib(&b), 0);
  EXPECT_FALSE(loaded(kModule));
}

TEST(LibLoader, LoadFailures) {
  LibInfo lib;
  // Filled with nonzero bytes so that the zeros found after the failed init must have been written
  // by it.
  std::memset(&lib, 0xA5, sizeof lib);
  EXPECT_EQ(mInitLib(sc(kMissing), &lib), -15);
  EXPECT_TRUE(allZero(&lib, sizeof lib));
  // A module whose process attach fails is not loaded at all.
  EXPECT_EQ(mInitLib(sc(kFailing), &lib), -15);
  EXPECT_TRUE(allZero(&lib, sizeof lib));
  EXPECT_FALSE(loaded(kFailing));

  DriverLibInfo drv;
  // The driver layer reports the failed load as -21, where mInitLib gives -15 for the same module.
  EXPECT_EQ(mInitLibDrvr(sc(kFailing), &drv), -21);
  EXPECT_TRUE(allZero(&drv, sizeof drv));
  EXPECT_EQ(_mLocateLibDrvr(sc(kMissing), &drv), -23);
  EXPECT_TRUE(allZero(&drv, sizeof drv));

  // A marker that is compared but not dereferenced: a failed create must leave the caller's
  // pointer as it was, not even set it to null.
  LibInfo* created = reinterpret_cast<LibInfo*>(uintptr_t{0x1});
  EXPECT_EQ(mCreateLib(sc(kMissing), &created), -21);
  EXPECT_EQ(created, reinterpret_cast<LibInfo*>(uintptr_t{0x1}));
  DriverLibInfo* dcreated = reinterpret_cast<DriverLibInfo*>(uintptr_t{0x1});
  EXPECT_EQ(mCreateLibDrvr(sc(kFailing), &dcreated), -21);
  EXPECT_EQ(dcreated, reinterpret_cast<DriverLibInfo*>(uintptr_t{0x1}));
}

TEST(LibLoader, CreateAndDelete) {
  LibInfo* lib = nullptr;
  ASSERT_EQ(mCreateLib(sc(kModule), &lib), 0);
  ASSERT_NE(lib, nullptr);
  EXPECT_TRUE(loaded(kModule));
  EXPECT_EQ(mDeleteLib(lib), 0);
  EXPECT_FALSE(loaded(kModule));
  EXPECT_EQ(mDeleteLib(nullptr), -4);

  DriverLibInfo* drv = nullptr;
  ASSERT_EQ(mCreateLibDrvr(sc(kModule), &drv), 0);
  EXPECT_EQ(mDeleteLibDrvr(drv), 0);
  EXPECT_FALSE(loaded(kModule));
  EXPECT_EQ(mDeleteLibDrvr(nullptr), -4);
}

TEST(LibDrvr, ForwardsEveryEntryPoint) {
  DriverLibInfo drv;
  ASSERT_EQ(mInitLibDrvr(sc(kModule), &drv), 0);
  EXPECT_EQ(drv.libInfo.mark, M_MARK_LIB);
  EXPECT_NE(drv.CreateDriver, nullptr);
  EXPECT_NE(drv.CloseDriver, nullptr);
  EXPECT_NE(drv.LocateDriver, nullptr);

  int ver = 0;
  EXPECT_EQ(mLibDrvrGetVersion(&drv, &ver), 0);
  EXPECT_EQ(ver, 0x210);

  void* dH = nullptr;
  // Distinct values in each position, so two swapped arguments would show in the fields read back
  // below.
  ASSERT_EQ(mLibDrvrCreateDriver(&drv, 3, 0x300, 0xD0000, 5, 1, &dH), 0);
  auto* d = static_cast<ChTestDriver*>(dH);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->cardNo, 3);
  EXPECT_EQ(d->portAdr, 0x300u);
  EXPECT_EQ(d->memAdr, 0xD0000u);
  EXPECT_EQ(d->irqNo, 5);
  EXPECT_EQ(d->dmaNo, 1);
  // Results come back unchanged.
  void* none = nullptr;
  EXPECT_EQ(mLibDrvrCreateDriver(&drv, CHTEST_CARD_REFUSED, 0, 0, 0, 0, &none),
            CHTEST_CREATE_REFUSED);
  EXPECT_EQ(none, nullptr);

  void* found = nullptr;
  EXPECT_EQ(mLibDrvrLocateDriver(&drv, 3, &found), 0);
  EXPECT_EQ(found, dH);
  EXPECT_EQ(mLibDrvrLocateDriver(&drv, 4, &found), CHTEST_NOT_FOUND);

  // A located record binds the same entry points but cannot be ended.
  DriverLibInfo located;
  ASSERT_EQ(_mLocateLibDrvr(sc(kModule), &located), 0);
  EXPECT_EQ(located.libInfo.hDll, nullptr);
  EXPECT_EQ(located.CloseDriver, drv.CloseDriver);
  // The driver was made through drv and is closed through located; both records hold the same
  // function pointer.
  EXPECT_EQ(mLibDrvrCloseDriver(&located, dH), 0);
  EXPECT_EQ(d->closed, 1);
  EXPECT_EQ(mLibDrvrCloseDriver(&drv, nullptr), CHTEST_NOT_FOUND);
  const DriverLibInfo before = located;
  EXPECT_EQ(mEndLibDrvr(&located), -22);
  EXPECT_EQ(std::memcmp(&located, &before, sizeof before), 0);

  // A located heap record is not freed by a failed delete.
  auto heap = std::make_unique<DriverLibInfo>();
  ASSERT_EQ(_mLocateLibDrvr(sc(kModule), heap.get()), 0);
  EXPECT_EQ(mDeleteLibDrvr(heap.get()), -22);
  EXPECT_EQ(heap->libInfo.mark, M_MARK_LIB);

  // The located records took no reference, so ending drv alone unloads the module.
  EXPECT_EQ(mEndLibDrvr(&drv), 0);
  EXPECT_TRUE(allZero(&drv, sizeof drv));
  EXPECT_FALSE(loaded(kModule));
  EXPECT_EQ(mEndLibDrvr(&drv), -22);
  EXPECT_EQ(mEndLibDrvr(nullptr), -22);
  EXPECT_EQ(mLibDrvrGetVersion(&drv, &ver), -6);
  EXPECT_EQ(mLibDrvrCreateDriver(nullptr, 1, 0, 0, 0, 0, &dH), -4);
  EXPECT_EQ(mLibDrvrCloseDriver(&drv, dH), -6);
  EXPECT_EQ(mLibDrvrLocateDriver(&drv, 1, &dH), -6);
}

// Init succeeds even though two entry points are missing; their pointers are null, and the
// forwarding calls answer -12 instead of calling through them.
TEST(LibDrvr, MissingEntryPointsAnswerNotSupported) {
  DriverLibInfo drv;
  ASSERT_EQ(mInitLibDrvr(sc(kPartial), &drv), 0);
  EXPECT_NE(drv.CreateDriver, nullptr);
  EXPECT_EQ(drv.CloseDriver, nullptr);
  EXPECT_EQ(drv.LocateDriver, nullptr);
  void* dH = nullptr;
  EXPECT_EQ(mLibDrvrCloseDriver(&drv, dH), -12);
  EXPECT_EQ(mLibDrvrLocateDriver(&drv, 1, &dH), -12);
  int ver = 0;
  EXPECT_EQ(mLibDrvrGetVersion(&drv, &ver), 0);
  EXPECT_EQ(mEndLibDrvr(&drv), 0);
  EXPECT_FALSE(loaded(kPartial));
}

}  // namespace
}  // namespace qeltest
