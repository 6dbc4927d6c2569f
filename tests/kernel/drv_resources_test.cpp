// The resource registry through the command drivers: one registry seen by both command sets,
// listed by type and index, checked and deleted, and registrations that die with the
// connection that made them.
#include <chrono>

#include "kernel_test_util.h"
#include "dev_card_registers.h"

namespace qelk {
namespace {

using test::InProcessHost;

constexpr int32_t kCardType = M_KQ_CARD_TYPE;

TEST(Resources, RegistryListsByTypeAndIndexAcrossConnections) {
  InProcessHost h;
  WireClient a = h.open(M_NTD_COMD_DEVICE);
  WireClient b = h.open(M_VXD_COMD_DEVICE);
  ComdNtdResourceCtb r1 = test::registerRes(a, kCardType, 1, 0, 0);
  ASSERT_EQ(r1.cnt, 0);
  ASSERT_NE(r1.id, 0);
  ComdNtdResourceCtb dup = test::registerRes(a, kCardType, 1, 0, 0);
  EXPECT_LT(dup.cnt, 0);
  EXPECT_EQ(dup.id, 0);
  ComdNtdResourceCtb r2 = test::registerRes(a, kCardType, 2, 0, 0);
  // The Windows 95 driver sees the same registry through its own codes.
  ComdNtdResourceCtb l{0, kCardType, 0, 0, 0, 0, 1};
  ASSERT_EQ(b.ctl(M_VXD_CODE_GET_LIST_RESOURCE, l, true), 0u);
  EXPECT_EQ(l.cnt, 0);
  EXPECT_EQ(l.id, r2.id);
  EXPECT_EQ(l.data, 2);
  ComdNtdResourceCtb end{0, kCardType, 0, 0, 0, 0, 2};
  ASSERT_EQ(b.ctl(M_VXD_CODE_GET_LIST_RESOURCE, end, true), 0u);
  EXPECT_LT(end.cnt, 0);
  ComdNtdResourceCtb chk{0, kCardType, 2, 0, 0, 0, 0};
  ASSERT_EQ(b.ctl(M_VXD_CODE_CHECK_RESOURCE, chk, true), 0u);
  EXPECT_EQ(chk.cnt, 1);
  EXPECT_EQ(chk.id, r2.id);
  ComdNtdResourceCtb del = test::resource(a, M_NTD_CODE_DELETE_RESOURCE, 0, 0, 0, 0, r1.id);
  EXPECT_EQ(del.cnt, 0);
  EXPECT_EQ(test::listRes(a, kCardType, 0).id, r2.id);
}

TEST(Resources, RegistrationsDieWithTheirConnection) {
  InProcessHost h;
  WireClient a = h.open(M_NTD_COMD_DEVICE);
  {
    WireClient gone = h.open(M_NTD_COMD_DEVICE);
    ASSERT_EQ(test::registerRes(gone, kCardType, 1, 0, 0).cnt, 0);
    EXPECT_LT(test::registerRes(a, kCardType, 1, 0, 0).cnt, 0);
  }
  // The host drops the entries when it sees the hang-up; poll until it has.
  ComdNtdResourceCtb r{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kEventWaitMs);
  do {
    r = test::registerRes(a, kCardType, 1, 0, 0);
    if (r.cnt == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(r.cnt, 0);
}

}  // namespace
}  // namespace qelk
