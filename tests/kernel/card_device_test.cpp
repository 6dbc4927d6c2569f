// The card device: a card taken into service by card number, its samples read out, its
// interrupt counted and signalled (or not, on the wrong line), work words, interrupt mode, and
// a card held by one connection at a time.
#include "kernel_test_util.h"
#include "qelw32.h"

namespace qelk {
namespace {

using test::InProcessHost;
using test::kCardBase;

constexpr int32_t kCardNo = 3;

TEST(CardDevice, CardDeviceSamplesAndInterrupts) {
  InProcessHost h;
  WireClient port = h.open(M_NTD_COMD_DEVICE);
  WireClient dev = h.open(M_CARD_DEV_DEVICE);
  CardDevCardCtb open{kCardNo, 5, kCardBase};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), 0u);
  test::EventFd ev;
  constexpr uint32_t kHandle = 0x21;
  CardDevIntrptCtb ci{kCardNo, kHandle, kCardBase, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_CREATE_INTRPT, ci, false, ev.as(kHandle)), 0u);
  CardDevIntrptCtb arm{kCardNo, 0, 0, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_ENABLE_INTRPT, arm), 0u);
  // Channels 2..4 scanned, interrupt at every conversion.
  test::portOutWord(port, kCardBase + 2, 0x0042);
  CardDevControlCtb wc{kCardNo, 0, M_KQ_CTL_ACQ_ON | M_KQ_CTL_SCAN | M_KQ_CTL_IRQ_ENABLE, 10};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_WRITE_CONTROL, wc), 0u);
  test::portInWord(port, kCardBase + 4);
  EXPECT_TRUE(test::waitEvent(ev.get(), test::kEventWaitMs));
  std::vector<uint16_t> s = test::readSamples(dev, kCardNo, 2);
  ASSERT_EQ(s.size(), 2u);  // never more than asked
  EXPECT_EQ(s[0], 0xA000);
  EXPECT_EQ(s[1], 0xB000);
  s = test::readSamples(dev, kCardNo, 1024);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], 0xC000);
  CardDevIntrptCtb st{kCardNo, 0, 0, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_GET_STATUS_INTRPT, st), 0u);
  EXPECT_EQ(st.count, 3u);
  // Work words and the count mask.
  CardDevIntrptCtb wd{kCardNo, 7, 0xBEEF, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_SET_WORK_DATA, wd), 0u);
  CardDevIntrptCtb rd{kCardNo, 7, 0, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_GET_WORK_DATA, rd), 0u);
  EXPECT_EQ(rd.data, 0xBEEFu);
  CardDevIntrptCtb bad{kCardNo, 8, 0, 0};
  EXPECT_EQ(dev.ctl(M_CARD_DEV_CODE_GET_WORK_DATA, bad), ERROR_INVALID_PARAMETER);
  // Interrupt mode: one interrupt, then disarmed until armed again.
  CardDevControlCtb mode{kCardNo, 0, M_KQ_CTL_ACQ_ON | M_KQ_CTL_SCAN | M_KQ_CTL_IRQ_ENABLE | M_KQ_CTL_IRQ_MODE, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_WRITE_CONTROL, mode), 0u);
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_ENABLE_INTRPT, arm), 0u);
  test::portInWord(port, kCardBase + 4);
  test::portInWord(port, kCardBase + 4);
  EXPECT_TRUE(test::waitEvent(ev.get(), test::kEventWaitMs));
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_GET_STATUS_INTRPT, st), 0u);
  EXPECT_EQ(st.count, 4u);
}

TEST(CardDevice, WrongLineGivesNoInterrupts) {
  InProcessHost h;
  WireClient port = h.open(M_NTD_COMD_DEVICE);
  WireClient dev = h.open(M_CARD_DEV_DEVICE);
  CardDevCardCtb open{kCardNo, 10, kCardBase};  // the card is on line 5
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), 0u);
  test::EventFd ev;
  CardDevIntrptCtb ci{kCardNo, 9, kCardBase, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_CREATE_INTRPT, ci, false, ev.as(9)), 0u);
  CardDevIntrptCtb arm{kCardNo, 0, 0, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_ENABLE_INTRPT, arm), 0u);
  CardDevControlCtb wc{kCardNo, 0, M_KQ_CTL_ACQ_ON | M_KQ_CTL_IRQ_ENABLE, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_WRITE_CONTROL, wc), 0u);
  test::portInWord(port, kCardBase + 4);
  // The card's interrupt is delivered before the trigger's reply leaves: an event signalled for
  // it would be there by now.
  EXPECT_FALSE(test::waitEvent(ev.get(), 100));
  CardDevIntrptCtb st{kCardNo, 0, 0, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_GET_STATUS_INTRPT, st), 0u);
  EXPECT_EQ(st.count, 0u);
}

TEST(CardDevice, CardIsHeldByOneConnection) {
  InProcessHost h;
  WireClient a = h.open(M_CARD_DEV_DEVICE);
  WireClient b = h.open(M_CARD_DEV_DEVICE);
  CardDevCardCtb open{1, -1, kCardBase};
  ASSERT_EQ(a.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), 0u);
  CardDevCardCtb sameNo{1, -1, kCardBase};
  EXPECT_EQ(b.ctl(M_CARD_DEV_CODE_OPEN_CARD, sameNo), ERROR_BUSY);
  CardDevCardCtb samePort{2, -1, kCardBase};
  EXPECT_EQ(b.ctl(M_CARD_DEV_CODE_OPEN_CARD, samePort), ERROR_BUSY);
  uint32_t err = 0;
  EXPECT_EQ(test::readSamples(b, 1, 1, &err).size(), 0u);
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
  CardDevCardCtb noCard{2, -1, 0x310};
  EXPECT_EQ(b.ctl(M_CARD_DEV_CODE_OPEN_CARD, noCard), ERROR_GEN_FAILURE);
  CardDevCardCtb close1{1, 0, 0};
  ASSERT_EQ(a.ctl(M_CARD_DEV_CODE_CLOSE_CARD, close1), 0u);
  EXPECT_EQ(b.ctl(M_CARD_DEV_CODE_OPEN_CARD, sameNo), 0u);
}

}  // namespace
}  // namespace qelk
