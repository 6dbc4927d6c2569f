// libFuzzer target: the request decoder and every handler of the three devices.
//
// Input: a device selector byte, then packets, each a 2-byte length and that many bytes.  A
// packet whose header asks for handles gets that many fresh eventfds attached.
#include <sys/eventfd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "connection.h"
#include "event_loop.h"
#include "kernel.h"
#include "host_options.h"
#include "qelw32_wire.h"

namespace {

using namespace qelk;

struct World {
  EventLoop loop;
  std::unique_ptr<Kernel> kernel;
  World() {
    Options o;
    CardConfig a = defaultCard();
    CardConfig b;
    b.port = 0x310;
    b.irq = 10;
    b.channels = 8;
    b.fifo = 64;
    b.convUs = 3;
    b.inputs[2].kind = InputSpec::Kind::Ramp;
    o.cards = {a, b};
    kernel = std::make_unique<Kernel>(o, loop);
  }
};

constexpr const char* kDevices[] = {"PXNDRV", "PXVDRV.VXD", "KQ7420", "NOPE"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  if (size < 1) return 0;
  Kernel& k = *w.kernel;
  // Two clients of one process and one of another, so ownership checks see both sides.
  Client& c = k.addClient(1000, 0, "fuzz");
  Client& other = k.addClient(data[0] & 0x80 ? 1000 : 1001, 0, "other");
  k.open(c, kDevices[data[0] & 3]);
  k.open(other, kDevices[(data[0] >> 2) & 3]);
  size_t pos = 1;
  int n = 0;
  while (pos + 2 <= size && n++ < 64) {
    size_t len = static_cast<size_t>(data[pos]) | (static_cast<size_t>(data[pos + 1]) << 8);
    pos += 2;
    len = std::min(len, size - pos);
    std::span<const uint8_t> packet(data + pos, len);
    pos += len;
    std::vector<UniqueFd> fds;
    if (len >= sizeof(QelwRequest)) {
      QelwRequest h;
      memcpy(&h, packet.data(), sizeof h);
      for (uint32_t i = 0; i < std::min<uint32_t>(h.handleCnt, QELW_MAX_HANDLES + 1); ++i)
        fds.emplace_back(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }
    Client& who = (n % 4 == 3) ? other : c;
    Result rs = handleRequestPacket(k, who, packet, fds);
    if (rs.then) rs.then(rs);
    std::vector<uint8_t> reply = encodeReply(rs);
    if (reply.size() < sizeof(QelwReply)) __builtin_trap();
    QelwReply r;
    memcpy(&r, reply.data(), sizeof r);
    if (r.outLen > QELW_MAX_DATA || (r.error != 0 && r.outLen != 0)) __builtin_trap();
    w.loop.runOnce(0);  // fire whatever timers are due
  }
  uint64_t a = c.id, b = other.id;
  k.removeClient(a);
  k.removeClient(b);
  return 0;
}
