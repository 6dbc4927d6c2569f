// A failed request of the analog input's fill: the read fails with the device-I/O status
// instead of passing for "nothing yet", and no sample already fetched is lost.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "module_fixture.h"

namespace kqtest {
namespace {

class AinFillFailure : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_NE(openCard(), nullptr);
    a = ain();
    u = &a->unit;
    ASSERT_EQ(a->Enable(u), M_OK);
  }
  AinUnitInfo* a = nullptr;
  UnitInfo* u = nullptr;
};

TEST_F(AinFillFailure, TheFailingCallReportsItAndTheNextDeliversEverything) {
  constexpr int kSamples = 10;
  struct Case {
    const char* call;
    bool get;  // _mAinGet's one-sample fill, else _mAinRead's
  } cases[] = {{"Get", true}, {"Read", false}};
  for (const auto& k : cases) {
    std::vector<uint16_t> pushed(kSamples);
    std::iota(pushed.begin(), pushed.end(), uint16_t{100});
    bus.pushSamples(pushed);
    bus.failReadAinCall = static_cast<int>(bus.readAinAsks().size());  // the next request
    std::vector<uint16_t> buf(kSamples);
    unsigned short one = 0;
    const int rc = k.get ? a->Get(u, &one) : a->Read(u, kSamples, buf.data());
    EXPECT_EQ(rc, M_ERR_DEVICE_IO) << k.call;
    EXPECT_EQ(a->ring.count, 0) << k.call;
    bus.failReadAinCall = -1;
    EXPECT_EQ(a->Read(u, kSamples, buf.data()), kSamples) << k.call;
    EXPECT_EQ(buf, pushed) << k.call;
  }
}

}  // namespace
}  // namespace kqtest
