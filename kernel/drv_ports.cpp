// drv_ports.cpp - the command drivers' port I/O on the simulated bus: bytes and words in and
// out, out-then-in and the masked read-modify-write, each refused on a port another process
// holds exclusively.
#include "bus.h"
#include "drv_commands.h"
#include "qelw32.h"

namespace qelk {

namespace {

constexpr int32_t kPortItem = 1;      // size of a port command: one item
constexpr int32_t kPortWordBytes = 2; // ... or, for words, its width in bytes
constexpr uint32_t kByteMask = 0xFF;
constexpr uint32_t kWordMask = 0xFFFF;

enum class Width { Byte, Word };

// Checks a port access of this client; fails the call when refused.
bool portOk(Call& c, uint32_t port) {
  if (!validPort(port)) {
    c.fail(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!c.host.portAllowed(c.client.id, port)) {
    c.fail(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

uint32_t portIn(HostContext& k, uint32_t port, Width w) {
  return w == Width::Byte ? k.bus().inByte(port, k.now()) : k.bus().inWord(port, k.now());
}

void portOut(HostContext& k, uint32_t port, uint32_t v, Width w) {
  if (w == Width::Byte)
    k.bus().outByte(port, static_cast<uint8_t>(v & kByteMask), k.now());
  else
    k.bus().outWord(port, static_cast<uint16_t>(v & kWordMask), k.now());
}

enum class PortOp { In, Out, OutIn, Mask };

template <PortOp Op, Width W>
void ntdPort(Call& c) {
  ComdNtdPortCtb b{};
  if (!c.take(b)) return;
  bool sizeOk = b.size == kPortItem || (W == Width::Word && b.size == kPortWordBytes);
  if (!sizeOk) return c.fail(ERROR_INVALID_PARAMETER);
  if (!portOk(c, b.port)) return;
  HostContext& k = c.host;
  switch (Op) {
    case PortOp::In: b.indat = portIn(k, b.port, W); break;
    case PortOp::Out: portOut(k, b.port, b.outdat, W); break;
    case PortOp::OutIn:
      portOut(k, b.port, b.outdat, W);
      b.indat = portIn(k, b.port, W);
      break;
    case PortOp::Mask: {
      uint32_t v = ((portIn(k, b.port, W) ^ b.xorval) & b.andval) | b.orval;
      portOut(k, b.port, v, W);
      b.indat = v & (W == Width::Byte ? kByteMask : kWordMask);
      break;
    }
  }
  c.give(b);
}

// Windows 95 ports: size 1 moves a byte, 2 a word.
template <PortOp Op>
void vxdPort(Call& c) {
  ComdVxdPortCtb b{};
  if (!c.take(b)) return;
  if (b.size != kPortItem && b.size != kPortWordBytes) return c.fail(ERROR_INVALID_PARAMETER);
  if (b.port < 0) return c.fail(ERROR_INVALID_PARAMETER);
  uint32_t port = static_cast<uint32_t>(b.port);
  if (!portOk(c, port)) return;
  Width w = b.size == kPortItem ? Width::Byte : Width::Word;
  if (Op == PortOp::In)
    b.data = portIn(c.host, port, w);
  else
    portOut(c.host, port, b.data, w);
  c.give(b);
}

constexpr Command kNtdPort[] = {
    {M_NTD_CODE_PORT_IN, ntdPort<PortOp::In, Width::Byte>},
    {M_NTD_CODE_PORT_OUT, ntdPort<PortOp::Out, Width::Byte>},
    {M_NTD_CODE_PORT_OUT_IN, ntdPort<PortOp::OutIn, Width::Byte>},
    {M_NTD_CODE_PORT_MASK, ntdPort<PortOp::Mask, Width::Byte>},
    {M_NTD_CODE_PORT_IN_WORD, ntdPort<PortOp::In, Width::Word>},
    {M_NTD_CODE_PORT_OUT_WORD, ntdPort<PortOp::Out, Width::Word>},
};

constexpr Command kVxdPort[] = {
    {M_VXD_CODE_PORT_IN, vxdPort<PortOp::In>},
    {M_VXD_CODE_PORT_OUT, vxdPort<PortOp::Out>},
};

}  // namespace

std::span<const Command> ntdPortCommands() { return kNtdPort; }
std::span<const Command> vxdPortCommands() { return kVxdPort; }

}  // namespace qelk
