// Interrupt objects of the command drivers on the card's line: the status mask that says the
// interrupt is ours, the clear action, the count mask, every interrupt source of the card, and
// lines that do not exist.
#include "kernel_test_util.h"
#include "qelw32.h"
#include "sim_card.h"

namespace qelk {
namespace {

using test::InProcessHost;
using test::kCardBase;

TEST(Interrupts, CommandDriverInterruptObjectOnTheCardsLine) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  test::EventFd ev;
  ComdNtdIntrptCtb cr{0, {.createPara = {kBusIsa, 0, 5, 0x31}}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_CREATE_INTRPT, cr, false, ev.as(0x31)), 0u);
  int32_t id = cr.id;
  ASSERT_NE(id, 0);
  // Ours when the status register shows a pending interrupt; the clear action reads P+6.
  ComdNtdIntrptCtb mask{
      id, {.maskPara = {static_cast<int32_t>(kCardBase), 0, M_KQ_STS_IRQ_PENDING, M_KQ_STS_IRQ_PENDING}}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_SET_PORT_MASK_INTRPT, mask), 0u);
  ComdNtdIntrptCtb clear{id, {.clearPara = {static_cast<int32_t>(kCardBase + 6), 0, 0, 0, 0x200}}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_SET_PORT_CLEAR_INTRPT, clear), 0u);
  ComdNtdIntrptCtb every2nd{id, {.countMaskPara = {1}}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_SET_COUNT_MASK_INTRPT, every2nd), 0u);
  ComdNtdIntrptCtb en{id, {}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_ENABLE_INTRPT, en), 0u);
  test::portOutWord(c, kCardBase, M_KQ_CTL_ACQ_ON | M_KQ_CTL_IRQ_ENABLE);
  test::portInWord(c, kCardBase + 4);
  // The interrupt is handled before the trigger's reply leaves, so a masked one would already
  // have signalled.
  EXPECT_FALSE(test::waitEvent(ev.get(), 50));  // count 1: masked
  EXPECT_EQ(test::portInWord(c, kCardBase) & M_KQ_STS_IRQ_PENDING, 0u);  // cleared by the clear action
  test::portInWord(c, kCardBase + 4);
  EXPECT_TRUE(test::waitEvent(ev.get(), test::kEventWaitMs));  // count 2
  ComdNtdIntrptCtb st{id, {}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_GET_STATUS_INTRPT, st), 0u);
  EXPECT_EQ(st.para.statusPara.enabled, 1);
  EXPECT_EQ(st.para.statusPara.count, 2);
  ASSERT_EQ(c.ctl(M_NTD_CODE_CLOSE_INTRPT, en), 0u);
  EXPECT_EQ(c.ctl(M_NTD_CODE_ENABLE_INTRPT, en), ERROR_INVALID_HANDLE);
  ComdNtdIntrptCtb badLine{0, {.createPara = {kBusIsa, 0, 16, 0}}};
  EXPECT_EQ(c.ctl(M_NTD_CODE_CREATE_INTRPT, badLine), ERROR_INVALID_PARAMETER);
}

TEST(Interrupts, InterruptSourcesThroughPortCommands) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  ComdNtdIntrptCtb cr{0, {.createPara = {kBusIsa, 0, kDefaultIrq, 0}}};  // no event: counted only
  ASSERT_EQ(c.ctl(M_NTD_CODE_CREATE_INTRPT, cr), 0u);
  ComdNtdIntrptCtb id{cr.id, {}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_ENABLE_INTRPT, id), 0u);
  struct Case {
    const char* name;
    uint32_t ctl;
    int32_t perPass;  // interrupts per trigger of a 4-channel scan
  };
  const Case cases[] = {
      {"interrupt off", 0, 0},
      {"end of every conversion", M_KQ_CTL_IRQ_ENABLE, 4},
      {"end of every pass", M_KQ_CTL_IRQ_ENABLE | M_KQ_CTL_IRQ_PASS, 1},
      {"interrupt mode", M_KQ_CTL_IRQ_ENABLE | M_KQ_CTL_IRQ_MODE, 1},
  };
  test::portOutWord(c, kCardBase + 2, 0x0030);  // channels 0..3
  for (const Case& k : cases) {
    ASSERT_EQ(c.ctl(M_NTD_CODE_RESET_STATUS_INTRPT, id), 0u);
    test::portOutWord(c, kCardBase, M_KQ_CTL_ACQ_ON | M_KQ_CTL_SCAN | k.ctl);
    test::portInWord(c, kCardBase + 4);
    test::portInWord(c, kCardBase + 4);
    ComdNtdIntrptCtb st{cr.id, {}};
    ASSERT_EQ(c.ctl(M_NTD_CODE_GET_STATUS_INTRPT, st), 0u);
    EXPECT_EQ(st.para.statusPara.count, 2 * k.perPass) << k.name;
  }
}

}  // namespace
}  // namespace qelk
