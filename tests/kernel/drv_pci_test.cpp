// PCI requests of the command drivers: an empty PCI bus reads all ones at every width, writes
// go nowhere, offsets past the configuration space are refused, and nothing can be mapped.
#include "kernel_test_util.h"
#include "qelw32.h"

namespace qelk {
namespace {

using test::InProcessHost;

TEST(Pci, PciReadsAllOnesAndMappingIsRefused) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  struct Case {
    uint32_t code;
    uint32_t want;
  };
  for (const Case& k : {Case{M_NTD_CODE_READ_PCI_BYTE, 0xFF}, Case{M_NTD_CODE_READ_PCI_WORD, 0xFFFF},
                        Case{M_NTD_CODE_READ_PCI_LONG, 0xFFFFFFFF}}) {
    ComdNtdPciAccsCtb p{0, 8, 0, 0};
    ASSERT_EQ(c.ctl(k.code, p), 0u);
    EXPECT_EQ(p.data, k.want);
  }
  ComdNtdPciAccsCtb w{0, 8, 4, 0x1234};
  EXPECT_EQ(c.ctl(M_NTD_CODE_WRITE_PCI_WORD, w), 0u);
  ComdNtdPciAccsCtb off{0, 8, 255, 0};
  EXPECT_EQ(c.ctl(M_NTD_CODE_READ_PCI_LONG, off), ERROR_INVALID_PARAMETER);
  ComdNtdMapAddrCtb m{1, 0, 0xD0000, 4096, 0};
  EXPECT_EQ(c.ctl(M_NTD_CODE_MAP_MEM_ADDR, m), ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace qelk
