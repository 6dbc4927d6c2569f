// The host's table of devices: which names a connection can open, and the version each answers.
#include "kernel_test_util.h"
#include "qelw32.h"

namespace qelk {
namespace {

using test::InProcessHost;

TEST(Devices, VersionsOfTheThreeDevices) {
  Options o;
  o.vxdVersion = 0x0201;
  InProcessHost h(o);
  struct Case {
    const char* device;
    uint32_t code;
    bool vxd;
    int32_t version;
  };
  const Case cases[] = {
      {M_NTD_COMD_DEVICE, M_NTD_CODE_GET_VERSION, false, 0x0203},
      {M_VXD_COMD_DEVICE, M_VXD_CODE_GET_VERSION, true, 0x0201},
      {M_CARD_DEV_DEVICE, M_CARD_DEV_CODE_GET_VERSION, false, 0x0210},
      {"pxndrv", M_NTD_CODE_GET_VERSION, false, 0x0203},  // names compare without case
  };
  for (const Case& k : cases) {
    WireClient c = h.open(k.device);
    NtdGetVerCtb v{};
    EXPECT_EQ(c.ctl(k.code, v, k.vxd), 0u) << k.device;
    EXPECT_EQ(v.version, k.version) << k.device;
  }
}

TEST(Devices, UnknownDeviceIsNotFound) {
  InProcessHost h;
  for (const char* name : {"PXNDRV2", "", "KQ7421", "..\\PXNDRV"}) {
    auto c = WireClient::connect(h.dir());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->open(name), ERROR_FILE_NOT_FOUND) << name;
  }
}

}  // namespace
}  // namespace qelk
