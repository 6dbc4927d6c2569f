// The driver listing over both command channels, against an in-process command driver that
// serves a registry table and records every list request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qel.h"
#include "qelw32_test.h"

namespace qeltest {
namespace {

constexpr DWORD kNtdVersionCode = 0xC7252004u;
constexpr DWORD kNtdListCode = 0xC7252100u;
constexpr DWORD kVxdVersionCode = 1;
constexpr DWORD kVxdListCode = 64;
constexpr int32_t kDriverVersion = 0x0203;
constexpr size_t kResourceCtbSize = 28;
constexpr uint32_t kCardType = M_KQ_CARD_TYPE;
constexpr uint32_t kOtherType = 0x7421;

// ComdNtdResourceCtb / ComdVxdResourceCtb as the driver sees it.
struct ResourceCtb {
  int32_t id;
  int32_t type;
  int32_t data;
  int32_t size;
  int32_t share;
  int32_t cnt;
  int32_t index;
};
// Seven fields of four bytes make 28. fakeDriver copies whole blocks by this size, so padding or
// an added field would break the exchange.
static_assert(sizeof(ResourceCtb) == kResourceCtbSize);

struct Entry {
  int32_t data;
  int32_t cnt;  // what the driver reports with the entry
};

// A registry per resource type; past a list's end the driver fails the request, or answers a
// negative cnt when endByCnt is set; endless answers every position with the first entry.
struct FakeRegistry {
  std::map<int32_t, std::vector<Entry>> lists;
  bool endByCnt = false;
  bool endless = false;
  std::vector<std::pair<int32_t, int32_t>> requests;  // (type, index) of every list request

  // Logs the request before looking it up, so the requests that run past the end are recorded too.
  // Returning false makes the driver fail the request.
  bool list(ResourceCtb& b) {
    requests.emplace_back(b.type, b.index);
    const auto it = lists.find(b.type);
    const std::vector<Entry>* l = it == lists.end() ? nullptr : &it->second;
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one, and in endless mode it would even be answered.
    const bool inside = l != nullptr && b.index >= 0 &&
                        (endless ? !l->empty() : static_cast<size_t>(b.index) < l->size());
    if (!inside) {
      if (!endByCnt) return false;
      b.cnt = -1;
      return true;
    }
    const Entry& e = endless ? l->front() : (*l)[static_cast<size_t>(b.index)];
    // Ids start at 1000, well away from the card numbers in the tests, so a listing that took the
    // id for the card number would fail.
    b.id = 1000 + b.index;
    b.data = e.data;
    b.size = 0;
    b.cnt = e.cnt;
    return true;
  }
};

struct Family {
  const char* name;
  const char* windowsFamily;
  const char* device;
  DWORD versionCode;
  DWORD listCode;
};

// An empty windowsFamily leaves the environment variable unset and is also what isNT() tests.
const Family kFamilies[] = {
    {"NT", "", "PXNDRV", kNtdVersionCode, kNtdListCode},
    {"W95", "95", "PXVDRV.VXD", kVxdVersionCode, kVxdListCode},
};

// GoogleTest finds this overload by argument lookup and prints the name instead of the raw bytes.
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

struct DeviceCtx {
  const Family* family;
  FakeRegistry* registry;
};

// The NT driver takes its block as input and output; the 95 driver reads it in the output.
BOOL fakeDriver(void* ctx, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                DWORD* returned) {
  auto* c = static_cast<DeviceCtx*>(ctx);
  if (code == c->family->versionCode && outSize >= sizeof(int32_t)) {
    const int32_t ver = kDriverVersion;
    std::memcpy(out, &ver, sizeof ver);
    *returned = sizeof ver;
    return TRUE;
  }
  if (code == c->family->listCode && outSize == kResourceCtbSize) {
    // Works on a local copy, so input and output may be the same memory, and a failed request
    // leaves the caller's block unchanged.
    ResourceCtb b{};
    std::memcpy(&b, inSize == kResourceCtbSize ? in : out, sizeof b);
    if (!c->registry->list(b)) return FALSE;
    std::memcpy(out, &b, sizeof b);
    *returned = sizeof b;
    return TRUE;
  }
  return FALSE;
}

struct Listed {
  int ret;
  unsigned type;
  int no;
};

class DriverList : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    if (*GetParam().windowsFamily != '\0')
      setenv("QEL_WINDOWS_FAMILY", GetParam().windowsFamily, 1);
    // The context must be filled before the device is registered, and the device must exist before
    // the channel is opened on it.
    ctx_ = {&GetParam(), &registry_};
    ASSERT_TRUE(QelRegisterTestDevice(GetParam().device, fakeDriver, nullptr, &ctx_));
    if (isNT()) {
      ASSERT_EQ(mInitNtdComd(&ntd_), M_OK);
    } else {
      ASSERT_EQ(mInitVxdComd(&vxd_), M_OK);
    }
  }
  void TearDown() override {
    // The channel is closed while its device is still registered, the reverse of the order in
    // SetUp.
    if (isNT()) {
      EXPECT_EQ(mEndNtd(&ntd_), M_OK);
    } else {
      EXPECT_EQ(mEndVxd(&vxd_), M_OK);
    }
    QelUnregisterTestDevice(GetParam().device);
    unsetenv("QEL_WINDOWS_FAMILY");
  }

  bool isNT() const { return *GetParam().windowsFamily == '\0'; }

  Listed list(int index) {
    // The marker values show afterwards which outputs the call wrote; the result code comes back
    // through an output as well.
    Listed l{0x5A5A, 0x5A5A, 0x5A5A};
    if (isNT()) {
      _mGetDriverListNT(&ntd_, index, &l.type, &l.no, &l.ret);
    } else {
      _mGetDriverList95(&vxd_, index, &l.type, &l.no, &l.ret);
    }
    return l;
  }

  // Lists from index 0 until the listing reports nothing, at most `limit` entries.
  std::vector<std::pair<unsigned, int>> listAll(int limit = 32) {
    std::vector<std::pair<unsigned, int>> all;
    // The limit ends the loop even if the listing never reports its end; the extra entries then
    // fail the comparison.
    for (int i = 0; i < limit; ++i) {
      const Listed l = list(i);
      if (l.ret != M_OK) {
        EXPECT_EQ(l.ret, M_ERR_FAIL);
        EXPECT_EQ(l.type, 0x5A5Au) << "written although nothing was found";
        EXPECT_EQ(l.no, 0x5A5A) << "written although nothing was found";
        break;
      }
      all.emplace_back(l.type, l.no);
    }
    return all;
  }

  FakeRegistry registry_;
  DeviceCtx ctx_{};
  NtdInfo ntd_{};
  VxdInfo vxd_{};
};

INSTANTIATE_TEST_SUITE_P(Channels, DriverList, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

using Drivers = std::vector<std::pair<unsigned, int>>;

// The index counts cards across all types. With cards 1 and 2 of 0x7420 and card 5 of 0x7421,
// indexes 0 to 2 give them in that order and index 3 finds nothing.
TEST_P(DriverList, ListsTheRegisteredDrivers) {
  struct Case {
    const char* what;
    std::map<int32_t, std::vector<Entry>> lists;
    bool endByCnt;
    Drivers expect;
  };
  const int32_t cardTypeList = M_RES_CARD_TYPE;
  const int32_t t1 = kCardType;
  const int32_t t2 = kOtherType;
  const std::vector<Case> cases = {
      {"nothing registered", {}, false, {}},
      {"card-type list empty but cards present", {{t1, {{1, 0}}}}, false, {}},
      // Every card registers its own shared card-type entry: the type shows twice.
      {"two cards of one type",
       {{cardTypeList, {{t1, 0}, {t1, 0}}}, {t1, {{1, 0}, {2, 0}}}},
       false,
       {{t1, 1}, {t1, 2}}},
      {"numbered on across card types",
       {{cardTypeList, {{t1, 0}, {t1, 0}, {t2, 0}}}, {t1, {{1, 0}, {2, 0}}}, {t2, {{5, 0}}}},
       false,
       {{t1, 1}, {t1, 2}, {t2, 5}}},
      {"a type without cards is skipped",
       {{cardTypeList, {{t2, 0}, {t1, 0}}}, {t1, {{16, 0}}}},
       false,
       {{t1, 16}}},
      {"lists ended by a negative cnt",
       {{cardTypeList, {{t1, 0}, {t2, 0}}}, {t1, {{3, 0}}}, {t2, {{4, 0}, {9, 0}}}},
       true,
       {{t1, 3}, {t2, 4}, {t2, 9}}},
      {"entries with a positive cnt are found",
       {{cardTypeList, {{t1, 2}}}, {t1, {{7, 1}, {8, 5}}}},
       false,
       {{t1, 7}, {t1, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one open channel, so state kept from an earlier case would spoil a later
    // one.
    registry_.lists = c.lists;
    registry_.endByCnt = c.endByCnt;
    EXPECT_EQ(listAll(), c.expect);
  }
}

TEST_P(DriverList, WalksOnlyAsFarAsTheIndex) {
  registry_.lists = {{M_RES_CARD_TYPE, {{kCardType, 0}, {kCardType, 0}, {kOtherType, 0}}},
                     {kCardType, {{1, 0}, {2, 0}}},
                     {kOtherType, {{5, 0}, {6, 0}}}};
  const Listed l = list(2);
  EXPECT_EQ(l.ret, M_OK);
  EXPECT_EQ(l.type, kOtherType);
  EXPECT_EQ(l.no, 5);
  // Index 2 passes cards 1 and 2 and meets the end of that list at position 2. The second
  // card-type entry repeats 0x7420, so its cards are not asked for again. The third is 0x7421,
  // whose position 0 is the wanted card 5, and nothing is requested after it.
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {M_RES_CARD_TYPE, 0}, {kCardType, 0},       {kCardType, 1}, {kCardType, 2},
      {M_RES_CARD_TYPE, 1}, {M_RES_CARD_TYPE, 2}, {kOtherType, 0}};
  EXPECT_EQ(registry_.requests, expected);
}

TEST_P(DriverList, NegativeIndexFindsNothing) {
  // One card is registered, so a walk that treated -1 like 0 would find it and fail the test.
  registry_.lists = {{M_RES_CARD_TYPE, {{kCardType, 0}}}, {kCardType, {{1, 0}}}};
  const Listed l = list(-1);
  EXPECT_EQ(l.ret, M_ERR_FAIL);
  EXPECT_EQ(l.type, 0x5A5Au);
  EXPECT_EQ(l.no, 0x5A5A);
}

// A driver that never reports the end of its card-type list must not hang the walk.
TEST_P(DriverList, EndlessCardTypeListEnds) {
  registry_.lists = {{M_RES_CARD_TYPE, {{kCardType, 0}}}, {kCardType, {{1, 0}}}};
  registry_.endless = true;
  EXPECT_EQ(list(0).ret, M_OK);
  // With the card list empty, no card can stop the walk, while the card-type list keeps answering
  // 0x7420 at each position. The walk has to give up by itself and report M_ERR_FAIL.
  registry_.lists[kCardType].clear();
  const Listed l = list(0);
  EXPECT_EQ(l.ret, M_ERR_FAIL);
}

}  // namespace
}  // namespace qeltest
