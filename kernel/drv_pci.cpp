// drv_pci.cpp - PCI configuration and mapping requests of the command drivers: there is no PCI
// device and nothing to map.
#include "drv_commands.h"
#include "qelw32.h"

namespace qelk {

namespace {

// One bound serves three ranges: bus numbers, devFunc values and the bytes of configuration space.
constexpr int kPciMax = 256;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

template <int Bytes, bool Write>
void pciAccess(Call& c) {
  ComdNtdPciAccsCtb b{};
  if (!c.take(b)) return;
  // The whole access must fit: a 4-byte one may start at 252 at the latest, a single byte at 255.
  // Alignment is not checked.
  if (b.bus < 0 || b.bus >= kPciMax || b.devFunc < 0 || b.devFunc >= kPciMax || b.offset < 0 ||
      b.offset > kPciMax - Bytes)
    return c.fail(ERROR_INVALID_PARAMETER);
  // One byte gives 0xFF and two give 0xFFFF; four need their own constant because shifting a
  // 32-bit value by 32 is undefined. A write succeeds without effect and returns its data
  // unchanged.
  if (!Write) b.data = Bytes == 4 ? kAllOnes : (1u << (8 * Bytes)) - 1;  // no device answers
  c.give(b);
}

template <class Ctb>
void mapRefused(Call& c) {
  Ctb b{};
  // The block is taken first, so a request whose block is rejected ends here rather than as
  // unsupported.
  if (!c.take(b)) return;
  c.fail(ERROR_NOT_SUPPORTED);
}

constexpr Command kNtdPci[] = {
    {M_NTD_CODE_READ_PCI_BYTE, pciAccess<1, false>},
    {M_NTD_CODE_READ_PCI_WORD, pciAccess<2, false>},
    {M_NTD_CODE_READ_PCI_LONG, pciAccess<4, false>},
    {M_NTD_CODE_WRITE_PCI_BYTE, pciAccess<1, true>},
    {M_NTD_CODE_WRITE_PCI_WORD, pciAccess<2, true>},
    {M_NTD_CODE_WRITE_PCI_LONG, pciAccess<4, true>},
    {M_NTD_CODE_MAP_IO_ADDR, mapRefused<ComdNtdMapAddrCtb>},
    {M_NTD_CODE_UNMAP_IO_ADDR, mapRefused<ComdNtdMapAddrCtb>},
    {M_NTD_CODE_MAP_MEM_ADDR, mapRefused<ComdNtdMapAddrCtb>},
    {M_NTD_CODE_UNMAP_MEM_ADDR, mapRefused<ComdNtdMapAddrCtb>},
};

constexpr Command kVxdPci[] = {
    {M_VXD_CODE_MAP_MEMORY, mapRefused<ComdVxdMemMapCtb>},
    {M_VXD_CODE_UNMAP_MEMORY, mapRefused<ComdVxdMemMapCtb>},
};

}  // namespace

std::span<const Command> ntdPciCommands() { return kNtdPci; }
std::span<const Command> vxdPciCommands() { return kVxdPci; }

}  // namespace qelk
