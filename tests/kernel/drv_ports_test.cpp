// Port requests of the command drivers: the simulated card driven by port commands alone (its
// probe, status, FIFO and overflow), byte and word access, masks and the empty bus.
#include "kernel_test_util.h"
#include "qelw32.h"
#include "sim_card.h"

namespace qelk {
namespace {

using test::InProcessHost;
using test::kCardBase;

TEST(Ports, SimulatedCardThroughPortCommandsAlone) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  // The probe: control 0, acquisition on, trigger, then the pattern.
  ASSERT_EQ(test::portOutWord(c, kCardBase, 0), 0u);
  ASSERT_EQ(test::portOutWord(c, kCardBase, M_KQ_CTL_ACQ_ON), 0u);
  test::portInWord(c, kCardBase + 4);
  EXPECT_EQ(test::portInWord(c, kCardBase) & ~0x0380u, 0x8005u);
  test::portInWord(c, kCardBase + 6);
  EXPECT_EQ(test::portInWord(c, kCardBase) & ~0x0380u, 0x8001u);
  test::portOutWord(c, kCardBase, 0);
  // A port no card decodes: an empty bus.
  EXPECT_EQ(test::portInWord(c, 0x200), 0xFFFFu);
  EXPECT_EQ(test::portOutWord(c, 0x200, 1), 0u);
  // Byte access to the status register.
  ComdNtdPortCtb hi{kCardBase + 1, 1, 0, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(M_NTD_CODE_PORT_IN, hi), 0u);
  EXPECT_EQ(hi.indat, 0x03u);
}

TEST(Ports, BytePortCommands) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  ComdNtdPortCtb out{kCardBase + 4, 1, 0x34, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(M_NTD_CODE_PORT_OUT, out), 0u);
  ComdNtdPortCtb outHi{kCardBase + 5, 1, 0x12, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(M_NTD_CODE_PORT_OUT, outHi), 0u);  // output 1 is now 0x1234
  test::portOutWord(c, kCardBase, M_KQ_CTL_ACQ_ON);
  test::portInWord(c, kCardBase + 4);
  WireClient dev = h.open(M_CARD_DEV_DEVICE);
  CardDevCardCtb open{1, -1, kCardBase};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), 0u);
  std::vector<uint16_t> s = test::readSamples(dev, 1, 10);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], 0x1230);  // loopback through a 13-bit converter
  ComdNtdPortCtb mask{0x200, 1, 0, 0, 0x0F, 0xFF, 0x00};
  ASSERT_EQ(c.ctl(M_NTD_CODE_PORT_MASK, mask), 0u);  // empty bus: ignored
  ComdNtdPortCtb oi{0x200, 1, 0x55, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(M_NTD_CODE_PORT_OUT_IN, oi), 0u);
  EXPECT_EQ(oi.indat, 0xFFu);
  ComdNtdPortCtb word{kCardBase, 2, 0, 0, 0, 0, 0};
  EXPECT_EQ(c.ctl(M_NTD_CODE_PORT_IN, word), ERROR_INVALID_PARAMETER);  // byte commands move one byte
}

TEST(Ports, FifoAndOverflowThroughPortCommands) {
  Options o;
  CardConfig small = defaultCard();
  small.fifo = 4;
  o.cards = {small};
  InProcessHost h(o);
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  test::portOutWord(c, kCardBase, M_KQ_CTL_ACQ_ON);
  for (int i = 0; i < 6; ++i) test::portInWord(c, kCardBase + 4);
  EXPECT_EQ(test::portInWord(c, kCardBase) & (M_KQ_STS_FIFO | M_KQ_STS_OVERFLOW), M_KQ_STS_FIFO | M_KQ_STS_OVERFLOW);
  test::portInWord(c, kCardBase + 6);
  EXPECT_EQ(test::portInWord(c, kCardBase) & (M_KQ_STS_FIFO | M_KQ_STS_OVERFLOW), 0u);
}

}  // namespace
}  // namespace qelk
