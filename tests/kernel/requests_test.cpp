// A request's way through the host, whatever its device: a malformed packet, an unknown code,
// a block of the wrong size or naming what does not exist fails that request alone, and the
// same connection is served on.
#include "kernel_test_util.h"
#include "qelw32.h"

namespace qelk {
namespace {

using test::InProcessHost;
using test::packet;
using test::packetWith;

TEST(Requests, BadInputFailsThatRequestOnly) {
  // One host and three connections serve all the cases, so a refusal that upset its connection
  // would also disturb the cases after it.
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  WireClient v = h.open(M_VXD_COMD_DEVICE);
  WireClient d = h.open(M_CARD_DEV_DEVICE);
  struct Case {
    const char* name;
    WireClient* client;
    std::vector<uint8_t> bytes;
    uint32_t error;
  };
  const uint32_t ver = M_NTD_CODE_GET_VERSION;
  // As used here, the numbers after the code are inLen, outLen, outInit and the count of data
  // bytes sent, optionally followed by the magic and the handle count.
  std::vector<uint8_t> truncated = packet(ver, 4, 4, 0, 4);
  // Ten bytes end inside the request header, so the host cannot read all of its fields.
  truncated.resize(10);
  // A read of card 9, which nobody opened; its reply would carry samples.
  std::vector<uint8_t> noCard = packet(M_CARD_DEV_CODE_READ_AIN, 12, M_CARD_DEV_READ_AIN_OUT_SIZE, 0, 12);
  const CardDevReadAinCtb rd{9, 10, 0};
  // The block is copied over the 12 data bytes behind the header. The packet is thus well formed,
  // and only the card number is wrong.
  memcpy(noCard.data() + sizeof(QelwRequest), &rd, sizeof rd);
  // The error depends on how far a request gets. A bad header, block size or port value is an
  // invalid parameter, and a code the device does not know is an invalid function. A sound block
  // naming a timer, interrupt or card that does not exist is an invalid handle. In the case of
  // inLen beyond the packet, 400 bytes are announced and 4 are sent. Port 0x10000 is one past the
  // last 16-bit port.
  const Case cases[] = {
      {"truncated header", &c, truncated, ERROR_INVALID_PARAMETER},
      {"empty packet", &c, {0}, ERROR_INVALID_PARAMETER},
      {"bad magic", &c, packet(ver, 4, 4, 0, 4, 0x12345678), ERROR_INVALID_PARAMETER},
      {"inLen beyond the packet", &c, packet(ver, 400, 4, 0, 4), ERROR_INVALID_PARAMETER},
      {"oversized inLen", &c, packet(ver, QELW_MAX_DATA + 1, 4, 0, 4), ERROR_INVALID_PARAMETER},
      {"oversized outLen", &c, packet(ver, 4, QELW_MAX_DATA + 1, 0, 4), ERROR_INVALID_PARAMETER},
      {"oversized packet", &c, packet(ver, 4, 4, 0, QELW_MAX_PACKET), ERROR_INVALID_PARAMETER},
      {"outInit not outLen", &c, packet(ver, 4, 4, 2, 6), ERROR_INVALID_PARAMETER},
      {"handles without fds", &c, packet(ver, 4, 4, 0, 4, QELW_MAGIC, 1), ERROR_INVALID_PARAMETER},
      {"too many handles", &c, packet(ver, 4, 4, 0, 4, QELW_MAGIC, 9), ERROR_INVALID_PARAMETER},
      {"unknown code", &c, packet(M_NTD_CTL_CODE(99), 4, 4, 0, 4), kErrInvalidFunction},
      {"95 code on NT", &c, packet(M_VXD_CODE_GET_VERSION, 4, 4, 0, 4), kErrInvalidFunction},
      {"short block", &c, packet(ver, 2, 2, 0, 2), ERROR_INVALID_PARAMETER},
      {"long block", &c, packet(ver, 8, 8, 0, 8), ERROR_INVALID_PARAMETER},
      {"short output", &c, packet(ver, 4, 2, 0, 4), ERROR_INVALID_PARAMETER},
      {"95 block as input", &v, packet(M_VXD_CODE_GET_VERSION, 4, 4, 0, 4), ERROR_INVALID_PARAMETER},
      {"95 block both ways", &v, packet(M_VXD_CODE_GET_VERSION, 4, 4, 4, 8), ERROR_INVALID_PARAMETER},
      {"port beyond the bus", &c, packetWith(M_NTD_CODE_PORT_IN_WORD, ComdNtdPortCtb{0x10000, 1, 0, 0, 0, 0, 0}),
       ERROR_INVALID_PARAMETER},
      {"port size 3", &c, packetWith(M_NTD_CODE_PORT_IN_WORD, ComdNtdPortCtb{test::kCardBase, 3, 0, 0, 0, 0, 0}),
       ERROR_INVALID_PARAMETER},
      {"timer that does not exist", &c, packetWith(M_NTD_CODE_START_TIMER, ComdNtdTimerCtb{12345, 0, 0, 0, 0, 0, 0}),
       ERROR_INVALID_HANDLE},
      {"interrupt id 0", &c, packet(M_NTD_CODE_ENABLE_INTRPT, 24, 24, 0, 24), ERROR_INVALID_HANDLE},
      {"card not open", &d, noCard, ERROR_INVALID_HANDLE},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(k.client->sendRaw(k.bytes)) << k.name;
    // A refused packet still gets exactly one reply to read here; without it, sends and receives
    // would fall out of step.
    WireReply r = k.client->receive();
    EXPECT_EQ(r.error, k.error) << k.name;
    // No data comes back with an error, even where the request asked for output.
    EXPECT_TRUE(r.out.empty()) << k.name;
    // The same connection is served on.
    NtdGetVerCtb vb{};
    // Each device is asked with its own version code, because a code of another device can itself
    // be refused, as the case of the 95 code on NT shows.
    const uint32_t again = k.client == &v ? uint32_t{M_VXD_CODE_GET_VERSION}
                           : k.client == &d ? M_CARD_DEV_CODE_GET_VERSION
                                            : ver;
    // The last argument is true only for v, whose version call refuses its block as input.
    EXPECT_EQ(k.client->ctl(again, vb, k.client == &v), 0u) << k.name;
  }
}

}  // namespace
}  // namespace qelk
