// The status connection: what the host holds, named for a person (cards, registrations with the
// process holding them, open channels).
#include <unistd.h>

#include "kernel_test_util.h"

namespace qelk {
namespace {

using test::InProcessHost;

TEST(Status, StatusNamesCardsRegistrationsAndChannels) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  ASSERT_EQ(test::registerRes(c, 0xF702, 0x300, 8, 0).cnt, 0);
  auto s = WireClient::connect(h.dir());
  ASSERT_TRUE(s);
  auto text = s->status();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("port 0x300-0x307"), std::string::npos) << *text;
  EXPECT_NE(text->find("type 0xF702"), std::string::npos) << *text;
  EXPECT_NE(text->find("pid " + std::to_string(getpid())), std::string::npos) << *text;
  EXPECT_NE(text->find("PXNDRV"), std::string::npos) << *text;
}

}  // namespace
}  // namespace qelk
