// The host in-process, over its socket: versions, time, delays, timers, ports, the registry,
// the card device, and bad input of every kind.
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <chrono>

#include "clock.h"
#include "kernel_test_util.h"
#include "qelw32.h"
#include "qelw32_wire.h"
#include "sim_card.h"

namespace qelk {
namespace {

using test::InProcessHost;

// The default host has a card at this base, and its word registers sit at offsets 0, 2, 4 and 6.
constexpr uint32_t kBase = 0x300;
// The client picks this number when it opens the card. Other tests open the card at the same port
// as number 1, so what ties the number to the hardware is the port in the open request.
constexpr int32_t kCardNo = 3;

TEST(Host, VersionsOfTheThreeDevices) {
  Options o;
  o.vxdVersion = 0x0201;
  InProcessHost h(o);
  struct Case {
    const char* device;
    uint32_t code;
    bool vxd;
    int32_t version;
  };
  // Both NT-style devices take codes wrapped by ntdCode, while the Windows 95 device takes the
  // bare index. The lower-case name has to reach the same 0x0203 device, so the lookup must ignore
  // case.
  for (const Case& k : {Case{kNtdName, ntdCode(kIdxVersion), false, 0x0203}, Case{kVxdName, kIdxVersion, true, 0x0201},
                        Case{kCardDevName, kCardVersion, false, 0x0210}, Case{"pxndrv", ntdCode(kIdxVersion), false, 0x0203}}) {
    WireClient c = h.open(k.device);
    VersionCtb v{};
    EXPECT_EQ(c.ctl(k.code, v, k.vxd), 0u) << k.device;
    EXPECT_EQ(v.version, k.version) << k.device;
  }
}

TEST(Host, UnknownDeviceIsNotFound) {
  InProcessHost h;
  for (const char* name : {"PXNDRV2", "", "KQ7421", "..\\PXNDRV"}) {
    // Each name gets a fresh connection, so one refused open cannot influence the next.
    auto c = WireClient::connect(h.dir());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->open(name), ERROR_FILE_NOT_FOUND) << name;
  }
}

TEST(Host, TimeCountRunsAt10MHz) {
  InProcessHost h;
  for (auto [device, code, vxd] : {std::tuple{kNtdName, ntdCode(kIdxGetTimeCount), false},
                                   std::tuple{kVxdName, uint32_t{kIdxGetTimeCount}, true}}) {
    WireClient c = h.open(device);
    TimeCountCtb a{}, b{};
    // The four time stamps bracket the two requests. Each counter reading happens somewhere inside
    // its own request, so the true interval lies between t2 - t1 and t3 - t0.
    int64_t t0 = monoNs();
    ASSERT_EQ(c.ctl(code, a, vxd), 0u);
    int64_t t1 = monoNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int64_t t2 = monoNs();
    ASSERT_EQ(c.ctl(code, b, vxd), 0u);
    int64_t t3 = monoNs();
    EXPECT_EQ(a.freq, 10'000'000u);
    // The counter moved by the time between the two requests, at 100 ns per count.
    int64_t counts = static_cast<uint32_t>(b.count - a.count);
    // The difference is taken modulo 2^32, so a counter wrap between the readings does no harm.
    // The 50 ms sleep alone is 500,000 counts, and the one count of slack on each side covers
    // rounding to whole 100 ns units.
    EXPECT_GE(counts, (t2 - t1) / 100 - 1);
    EXPECT_LE(counts, (t3 - t0) / 100 + 1);
  }
}

TEST(Host, DelayTakesAtLeastTheTimeAsked) {
  InProcessHost h;
  WireClient c = h.open(kNtdName);
  for (uint32_t us : {1u, 10u, 50u, 51u, 2000u}) {
    DelayCtb d{us};
    // The clock starts before the request is sent. Only a lower bound is checked, because socket
    // traffic and scheduling can stretch the measured time by an unknown amount.
    int64_t t0 = monoNs();
    ASSERT_EQ(c.ctl(ntdCode(kNtdIdxDelayUSec), d), 0u);
    EXPECT_GE(monoNs() - t0, static_cast<int64_t>(us) * kNsPerUs) << us;
  }
  // One microsecond above the limit is refused outright instead of being shortened to the limit.
  DelayCtb tooLong{kMaxDelayUs + 1};
  EXPECT_EQ(c.ctl(ntdCode(kNtdIdxDelayUSec), tooLong), ERROR_INVALID_PARAMETER);
}

TEST(Host, LongDelayDoesNotStallOtherClients) {
  InProcessHost h;
  WireClient slow = h.open(kNtdName);
  WireClient quick = h.open(kNtdName);
  DelayCtb d{300'000};
  // The request is built by hand because ctl waits for its reply, and this test needs the delay
  // pending while it uses the other connection. The packet is the header followed directly by the
  // parameter block.
  std::vector<uint8_t> p(sizeof(QelwRequest) + sizeof d);
  QelwRequest rq{};
  rq.magic = QELW_MAGIC;
  rq.version = QELW_VERSION;
  rq.kind = QELW_MSG_REQUEST;
  rq.code = ntdCode(kNtdIdxDelayUSec);
  rq.inLen = rq.outLen = sizeof d;
  memcpy(p.data(), &rq, sizeof rq);
  memcpy(p.data() + sizeof rq, &d, sizeof d);
  // Taken before the send, so the 300 ms lower bound at the end holds however quickly the host
  // picks the packet up.
  int64_t t0 = monoNs();
  ASSERT_TRUE(slow.sendRaw(p));
  VersionCtb v{};
  ASSERT_EQ(quick.ctl(ntdCode(kIdxVersion), v), 0u);
  // Served while the delay is still running.
  EXPECT_LT(monoNs() - t0, 300 * kNsPerMs);
  WireReply r = slow.receive();
  EXPECT_EQ(r.error, 0u);
  // The quick request must not have cut the delay short either.
  EXPECT_GE(monoNs() - t0, 300 * kNsPerMs);
}

TEST(Host, TimerSignalsItsEvent) {
  InProcessHost h;
  for (bool vxd : {false, true}) {
    WireClient c = h.open(vxd ? kVxdName : kNtdName);
    int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    constexpr uint32_t kHandle = 0x44;
    // The handle in the parameter block is only a label. This map ties it to the descriptor that
    // travels with the request, and the host signals that descriptor.
    std::map<uint32_t, int> fds{{kHandle, ev}};
    auto code = [vxd](uint32_t idx) { return vxd ? idx : ntdCode(idx); };
    int32_t id = 0;
    if (vxd) {
      // The Windows 95 block has one more field than the NT one, so the two cannot share a
      // variable.
      VxdTimerCtb t{0, kTimerPeriodic, 10, 0, 0, 0, kHandle, 0};
      ASSERT_EQ(c.ctl(code(kIdxCreateTimer), t, true, fds), 0u);
      id = t.id;
    } else {
      NtdTimerCtb t{0, kTimerPeriodic, 10, 0, 0, 0, kHandle};
      ASSERT_EQ(c.ctl(code(kIdxCreateTimer), t, false, fds), 0u);
      id = t.id;
    }
    ASSERT_NE(id, 0);
    NtdTimerCtb t{id, 0, 0, 0, 0, 0, 0};
    VxdTimerCtb tv{id, 0, 0, 0, 0, 0, 0, 0};
    // Replies are written back into t or tv, so the checks below read count and status from the
    // block that the last call filled.
    auto simple = [&](uint32_t idx) { return vxd ? c.ctl(code(idx), tv, true) : c.ctl(code(idx), t); };
    ASSERT_EQ(simple(kIdxStartTimer), 0u);
    // Two waits, because a periodic timer must go on signalling after its first period. The count
    // is compared with "at least 2", since more periods may pass before the status request
    // arrives.
    EXPECT_TRUE(test::waitEvent(ev, 2000));
    EXPECT_TRUE(test::waitEvent(ev, 2000));
    ASSERT_EQ(simple(kIdxGetStatusTimer), 0u);
    EXPECT_GE(vxd ? tv.count : t.count, 2u);
    EXPECT_TRUE((vxd ? tv.status : t.status) & kTimerStsRunning);
    // Stop has to come before the reset. A running timer could count again between the reset and
    // the status request, and the check for 0 would then fail now and then.
    ASSERT_EQ(simple(kIdxStopTimer), 0u);
    ASSERT_EQ(simple(kIdxResetStatusTimer), 0u);
    ASSERT_EQ(simple(kIdxGetStatusTimer), 0u);
    EXPECT_EQ(vxd ? tv.count : t.count, 0u);
    ASSERT_EQ(simple(kIdxCloseTimer), 0u);
    // Closing retires the id, so a later start is answered like one for a timer that never
    // existed.
    EXPECT_EQ(simple(kIdxStartTimer), ERROR_INVALID_HANDLE);
    close(ev);
  }
}

TEST(Host, ObjectsOfOneConnectionAreInvisibleToAnother) {
  InProcessHost h;
  WireClient a = h.open(kNtdName);
  WireClient b = h.open(kNtdName);
  NtdTimerCtb t{0, kTimerOneShot, 100, 0, 0, 0, 0};
  ASSERT_EQ(a.ctl(ntdCode(kIdxCreateTimer), t), 0u);
  NtdTimerCtb other{t.id, 0, 0, 0, 0, 0, 0};
  // The other connection gets the same error as for an unknown id. The owner's close on the next
  // line then shows that the refused attempt left the timer in place.
  EXPECT_EQ(b.ctl(ntdCode(kIdxCloseTimer), other), ERROR_INVALID_HANDLE);
  EXPECT_EQ(a.ctl(ntdCode(kIdxCloseTimer), other), 0u);
}

TEST(Host, SimulatedCardThroughPortCommandsAlone) {
  InProcessHost h;
  WireClient c = h.open(kNtdName);
  // The probe: control 0, acquisition on, trigger, then the pattern.
  ASSERT_EQ(test::portOutWord(c, kBase, 0), 0u);
  ASSERT_EQ(test::portOutWord(c, kBase, kCtlAcquire), 0u);
  // The read is done for its side effect: reading P+4 triggers a conversion, and the returned
  // value does not matter here.
  test::portInWord(c, kBase + 4);
  // The mask 0x0380 removes the configuration bits (0x0080 for 8 channels, 0x0100 and 0x0200 for
  // bipolar outputs), so the pattern does not depend on how the card is set up.
  EXPECT_EQ(test::portInWord(c, kBase) & ~0x0380u, 0x8005u);
  // Reading P+6 clears the result of the conversion. Acquisition stays on, so only bit 0x0004
  // drops out: 0x8005 becomes 0x8001.
  test::portInWord(c, kBase + 6);
  EXPECT_EQ(test::portInWord(c, kBase) & ~0x0380u, 0x8001u);
  // Control goes back to 0 before the byte test below, which expects a high status byte without
  // the 0x8000 bit.
  test::portOutWord(c, kBase, 0);
  // A port no card decodes: an empty bus.
  EXPECT_EQ(test::portInWord(c, 0x200), 0xFFFFu);
  EXPECT_EQ(test::portOutWord(c, 0x200, 1), 0u);
  // Byte access to the status register.
  NtdPortCtb hi{kBase + 1, 1, 0, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(ntdCode(kIdxPortIn), hi), 0u);
  // The odd address returns the upper half of the status word. 0x03 stands for bits 0x0100 and
  // 0x0200, both outputs bipolar.
  EXPECT_EQ(hi.indat, 0x03u);
}

TEST(Host, CardDeviceSamplesAndInterrupts) {
  InProcessHost h;
  WireClient port = h.open(kNtdName);
  WireClient dev = h.open(kCardDevName);
  // The line given here must be the card's own line, 5, or the interrupts expected below would not
  // arrive.
  CardOpenCtb open{kCardNo, 5, kBase};
  ASSERT_EQ(dev.ctl(kCardOpenCard, open), 0u);
  int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  constexpr uint32_t kHandle = 0x21;
  CardIntrCtb ci{kCardNo, kHandle, kBase, 0};
  ASSERT_EQ(dev.ctl(kCardCreateIntrpt, ci, false, {{kHandle, ev}}), 0u);
  CardIntrCtb arm{kCardNo, 0, 0, 0};
  // Creating the interrupt object does not arm it; this call does, and it has to come before the
  // trigger so that no interrupt is missed.
  ASSERT_EQ(dev.ctl(kCardEnableIntrpt, arm), 0u);
  // Channels 2..4 scanned, interrupt at every conversion.
  test::portOutWord(port, kBase + 2, 0x0042);
  // Together with the scan register value 0x0042 (first channel 2, last channel 4, gain code 0),
  // scan mode turns one trigger into three conversions, each raising an interrupt.
  CardControlCtb wc{kCardNo, 0, kCtlAcquire | kCtlScan | kCtlIrqEnable, 10};
  ASSERT_EQ(dev.ctl(kCardWriteControl, wc), 0u);
  // The trigger goes through the command driver's connection, while the samples and interrupts are
  // collected through the card device. Both must act on the same simulated card.
  test::portInWord(port, kBase + 4);
  EXPECT_TRUE(test::waitEvent(ev, 1000));
  // Three samples are waiting and two are asked for. The third has to stay queued for the next
  // read instead of being dropped.
  std::vector<uint16_t> s = test::readSamples(dev, kCardNo, 2);
  ASSERT_EQ(s.size(), 2u);  // never more than asked
  // Channel n carries (n - 8) x 1250 mV, and 10 V corresponds to 0x8000. Channel 2 is therefore
  // -7500 mV, or -24576, which is 0xA000 as a 16-bit code.
  EXPECT_EQ(s[0], 0xA000);
  EXPECT_EQ(s[1], 0xB000);
  // Asking for far more than is available returns what is there at once: the one sample left from
  // channel 4.
  s = test::readSamples(dev, kCardNo, 1024);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], 0xC000);
  CardIntrCtb st{kCardNo, 0, 0, 0};
  ASSERT_EQ(dev.ctl(kCardGetStatusIntrpt, st), 0u);
  // The status reply carries the interrupt count in word3: one for each of the three conversions.
  EXPECT_EQ(st.word3, 3u);
  // Work words and the count mask.
  CardIntrCtb wd{kCardNo, 7, 0xBEEF, 0};
  ASSERT_EQ(dev.ctl(kCardSetWorkData, wd), 0u);
  CardIntrCtb rd{kCardNo, 7, 0, 0};
  ASSERT_EQ(dev.ctl(kCardGetWorkData, rd), 0u);
  EXPECT_EQ(rd.word2, 0xBEEFu);
  // Index 7 was accepted just above, so 8 is the first index past the end.
  CardIntrCtb bad{kCardNo, 8, 0, 0};
  EXPECT_EQ(dev.ctl(kCardGetWorkData, bad), ERROR_INVALID_PARAMETER);
  // Interrupt mode: one interrupt, then disarmed until armed again.
  CardControlCtb mode{kCardNo, 0, kCtlAcquire | kCtlScan | kCtlIrqEnable | kCtlIrqMode, 0};
  ASSERT_EQ(dev.ctl(kCardWriteControl, mode), 0u);
  // Armed once for two triggers. The first pass uses the arming up, so the count rises from 3 to 4
  // and not to 5.
  ASSERT_EQ(dev.ctl(kCardEnableIntrpt, arm), 0u);
  test::portInWord(port, kBase + 4);
  test::portInWord(port, kBase + 4);
  EXPECT_TRUE(test::waitEvent(ev, 1000));
  ASSERT_EQ(dev.ctl(kCardGetStatusIntrpt, st), 0u);
  EXPECT_EQ(st.word3, 4u);
  close(ev);
}

TEST(Host, WrongLineGivesNoInterrupts) {
  InProcessHost h;
  WireClient port = h.open(kNtdName);
  WireClient dev = h.open(kCardDevName);
  CardOpenCtb open{kCardNo, 10, kBase};  // the card is on line 5
  // The open succeeds even with the wrong line. The mistake shows only in the interrupts that
  // never come.
  ASSERT_EQ(dev.ctl(kCardOpenCard, open), 0u);
  int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  CardIntrCtb ci{kCardNo, 9, kBase, 0};
  ASSERT_EQ(dev.ctl(kCardCreateIntrpt, ci, false, {{9, ev}}), 0u);
  CardIntrCtb arm{kCardNo, 0, 0, 0};
  ASSERT_EQ(dev.ctl(kCardEnableIntrpt, arm), 0u);
  CardControlCtb wc{kCardNo, 0, kCtlAcquire | kCtlIrqEnable, 0};
  ASSERT_EQ(dev.ctl(kCardWriteControl, wc), 0u);
  test::portInWord(port, kBase + 4);
  EXPECT_FALSE(test::waitEvent(ev, 100));
  close(ev);
}

TEST(Host, CardIsHeldByOneConnection) {
  InProcessHost h;
  WireClient a = h.open(kCardDevName);
  WireClient b = h.open(kCardDevName);
  // The -1 opens the card without an interrupt line, which is enough for a test about ownership.
  CardOpenCtb open{1, -1, kBase};
  ASSERT_EQ(a.ctl(kCardOpenCard, open), 0u);
  CardOpenCtb sameNo{1, -1, kBase};
  EXPECT_EQ(b.ctl(kCardOpenCard, sameNo), ERROR_BUSY);
  // The number 2 is free here, so only the port can cause the conflict. The request before it
  // collided on both.
  CardOpenCtb samePort{2, -1, kBase};
  EXPECT_EQ(b.ctl(kCardOpenCard, samePort), ERROR_BUSY);
  EXPECT_EQ(test::readSamples(b, 1, 1).size(), 0u);
  uint32_t err = 0;
  test::readSamples(b, 1, 1, &err);
  // A card held by another connection gives access denied. A number that no connection has opened
  // gives an invalid handle instead, as the bad input test checks.
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
  // Neither number nor port is taken, but no card answers at 0x310, so the open fails for a
  // different reason than the busy cases.
  CardOpenCtb noCard{2, -1, 0x310};
  EXPECT_EQ(b.ctl(kCardOpenCard, noCard), ERROR_GEN_FAILURE);
  CardOpenCtb close1{1, 0, 0};
  // Closing releases both number and port, so the request refused earlier now succeeds unchanged.
  ASSERT_EQ(a.ctl(kCardCloseCard, close1), 0u);
  EXPECT_EQ(b.ctl(kCardOpenCard, sameNo), 0u);
}

TEST(Host, RegistryListsByTypeAndIndexAcrossConnections) {
  InProcessHost h;
  WireClient a = h.open(kNtdName);
  WireClient b = h.open(kVxdName);
  // For a registration, cnt is the result: 0 means accepted and a negative value means refused. An
  // accepted entry gets a non-zero id.
  ResourceCtb r1 = test::registerRes(a, 0x7420, 1, 0, 0);
  ASSERT_EQ(r1.cnt, 0);
  ASSERT_NE(r1.id, 0);
  // The same type with the same values is a duplicate even when it comes from the same connection,
  // and it must not get an id.
  ResourceCtb dup = test::registerRes(a, 0x7420, 1, 0, 0);
  EXPECT_LT(dup.cnt, 0);
  EXPECT_EQ(dup.id, 0);
  // Only the data value differs from r1, which is enough to make it a separate entry of the same
  // type.
  ResourceCtb r2 = test::registerRes(a, 0x7420, 2, 0, 0);
  // The Windows 95 driver sees the same registry through its own codes.
  ResourceCtb l{0, 0x7420, 0, 0, 0, 0, 1};
  // The last field of the request is the zero-based index within the type, so 1 asks for the
  // second entry, r2.
  ASSERT_EQ(b.ctl(kIdxGetListResource, l, true), 0u);
  EXPECT_EQ(l.cnt, 0);
  EXPECT_EQ(l.id, r2.id);
  EXPECT_EQ(l.data, 2);
  ResourceCtb end{0, 0x7420, 0, 0, 0, 0, 2};
  // With two entries, index 2 is past the end. The request itself succeeds and the negative cnt
  // reports the end, which is what a caller's listing loop stops on.
  ASSERT_EQ(b.ctl(kIdxGetListResource, end, true), 0u);
  EXPECT_LT(end.cnt, 0);
  ResourceCtb chk{0, 0x7420, 2, 0, 0, 0, 0};
  // A check looks an entry up by its values, not its index, and returns the match count and the
  // id.
  ASSERT_EQ(b.ctl(kIdxCheckResource, chk, true), 0u);
  EXPECT_EQ(chk.cnt, 1);
  EXPECT_EQ(chk.id, r2.id);
  // Deletion goes by id. Afterwards r2 has moved from index 1 to index 0, so an index is only good
  // until the next change, while an id stays with its entry.
  ResourceCtb del = test::resource(a, ntdCode(kIdxDeleteResource), 0, 0, 0, 0, r1.id);
  EXPECT_EQ(del.cnt, 0);
  EXPECT_EQ(test::listRes(a, 0x7420, 0).id, r2.id);
}

TEST(Host, RegistrationsDieWithTheirConnection) {
  InProcessHost h;
  WireClient a = h.open(kNtdName);
  {
    // The inner scope ends this connection: leaving it destroys the client, which hangs up.
    WireClient gone = h.open(kNtdName);
    ASSERT_EQ(test::registerRes(gone, 0x7420, 1, 0, 0).cnt, 0);
    // The duplicate rule holds across connections, so this refusal proves the entry exists before
    // its owner goes away.
    EXPECT_LT(test::registerRes(a, 0x7420, 1, 0, 0).cnt, 0);
  }
  // The host drops the entries when it sees the hang-up; poll until it has.
  ResourceCtb r{};
  // The registration is its own probe, since a refused attempt adds nothing. The loop allows 200 x
  // 5 ms, about one second, before the test gives up.
  for (int i = 0; i < 200; ++i) {
    r = test::registerRes(a, 0x7420, 1, 0, 0);
    if (r.cnt == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(r.cnt, 0);
}

TEST(Host, PciReadsAllOnesAndMappingIsRefused) {
  InProcessHost h;
  WireClient c = h.open(kNtdName);
  struct Case {
    uint32_t idx;
    uint32_t want;
  };
  // Nothing answers on the PCI bus, so a read gives all ones in the width asked for, as on real
  // hardware.
  for (const Case& k : {Case{kNtdIdxReadPciByte, 0xFF}, Case{kNtdIdxReadPciWord, 0xFFFF}, Case{kNtdIdxReadPciLong, 0xFFFFFFFF}}) {
    NtdPciCtb p{0, 8, 0, 0};
    ASSERT_EQ(c.ctl(ntdCode(k.idx), p), 0u);
    EXPECT_EQ(p.data, k.want);
  }
  NtdPciCtb w{0, 8, 4, 0x1234};
  EXPECT_EQ(c.ctl(ntdCode(kNtdIdxWritePciWord), w), 0u);
  // Configuration space is 256 bytes. Offset 255 leaves room for one byte, while a long needs
  // four.
  NtdPciCtb off{0, 8, 255, 0};
  EXPECT_EQ(c.ctl(ntdCode(kNtdIdxReadPciLong), off), ERROR_INVALID_PARAMETER);
  NtdMapCtb m{1, 0, 0xD0000, 4096, 0};
  EXPECT_EQ(c.ctl(ntdCode(kNtdIdxMapMemAddr), m), ERROR_NOT_SUPPORTED);
}

TEST(Host, CommandDriverInterruptObjectOnTheCardsLine) {
  InProcessHost h;
  WireClient c = h.open(kNtdName);
  int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  NtdIntrptCtb cr{0, {kBusIsa, 0, 5, 0x31, 0}};
  ASSERT_EQ(c.ctl(ntdCode(kIdxCreateIntrpt), cr, false, {{0x31, ev}}), 0u);
  int32_t id = cr.id;
  ASSERT_NE(id, 0);
  // Ours when the status register shows a pending interrupt; the clear action reads P+6.
  NtdIntrptCtb mask{id, {static_cast<int32_t>(kBase), 0, kStsIrqPending, kStsIrqPending, 0}};
  // Port mask, clear action and count mask are all set before the object is enabled, so the very
  // first interrupt already goes through them.
  ASSERT_EQ(c.ctl(ntdCode(kIdxSetPortMaskIntrpt), mask), 0u);
  NtdIntrptCtb clear{id, {static_cast<int32_t>(kBase + 6), 0, 0, 0, 0x200}};
  ASSERT_EQ(c.ctl(ntdCode(kNtdIdxSetPortClearIntrpt), clear), 0u);
  // With mask 1 the event is signalled when the low bit of the count is 0: interrupt 1 is held
  // back (1 & 1 = 1) and interrupt 2 goes through (2 & 1 = 0).
  NtdIntrptCtb every2nd{id, {1, 0, 0, 0, 0}};
  ASSERT_EQ(c.ctl(ntdCode(kNtdIdxSetCountMaskIntrpt), every2nd), 0u);
  NtdIntrptCtb en{id, {}};
  ASSERT_EQ(c.ctl(ntdCode(kIdxEnableIntrpt), en), 0u);
  test::portOutWord(c, kBase, kCtlAcquire | kCtlIrqEnable);
  test::portInWord(c, kBase + 4);
  EXPECT_FALSE(test::waitEvent(ev, 50));  // count 1: masked
  // The clear action must run for a masked interrupt too; the count mask holds back only the
  // event.
  EXPECT_EQ(test::portInWord(c, kBase) & kStsIrqPending, 0u);  // cleared by the clear action
  test::portInWord(c, kBase + 4);
  EXPECT_TRUE(test::waitEvent(ev, 1000));  // count 2
  NtdIntrptCtb st{id, {}};
  ASSERT_EQ(c.ctl(ntdCode(kIdxGetStatusIntrpt), st), 0u);
  EXPECT_EQ(st.para[kStatusEnabled], 1);
  // Both interrupts are counted, including the one that signalled nothing.
  EXPECT_EQ(st.para[kStatusCount], 2);
  ASSERT_EQ(c.ctl(ntdCode(kIdxCloseIntrpt), en), 0u);
  EXPECT_EQ(c.ctl(ntdCode(kIdxEnableIntrpt), en), ERROR_INVALID_HANDLE);
  // ISA lines run from 0 to 15, so 16 is the first invalid one.
  NtdIntrptCtb badLine{0, {kBusIsa, 0, 16, 0, 0}};
  EXPECT_EQ(c.ctl(ntdCode(kIdxCreateIntrpt), badLine), ERROR_INVALID_PARAMETER);
  close(ev);
}

TEST(Host, BytePortCommands) {
  InProcessHost h;
  WireClient c = h.open(kNtdName);
  // Two byte writes make up one 16-bit output register, low byte at the even address and high byte
  // at the odd one.
  NtdPortCtb out{kBase + 4, 1, 0x34, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(ntdCode(kIdxPortOut), out), 0u);
  NtdPortCtb outHi{kBase + 5, 1, 0x12, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(ntdCode(kIdxPortOut), outHi), 0u);  // output 1 is now 0x1234
  // The scan register is untouched, so the conversion takes channel 0, which is wired back to
  // output 1.
  test::portOutWord(c, kBase, kCtlAcquire);
  test::portInWord(c, kBase + 4);
  WireClient dev = h.open(kCardDevName);
  CardOpenCtb open{1, -1, kBase};
  // The card is opened only after the conversion. The sample must survive that, so opening may not
  // empty the FIFO.
  ASSERT_EQ(dev.ctl(kCardOpenCard, open), 0u);
  std::vector<uint16_t> s = test::readSamples(dev, 1, 10);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], 0x1230);  // loopback through a 13-bit converter
  NtdPortCtb mask{0x200, 1, 0, 0, 0x0F, 0xFF, 0x00};
  ASSERT_EQ(c.ctl(ntdCode(kNtdIdxPortMask), mask), 0u);  // empty bus: ignored
  // Writes 0x55 and then reads the same port. An empty bus does not hold the value, so the byte
  // read is 0xFF.
  NtdPortCtb oi{0x200, 1, 0x55, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(ntdCode(kNtdIdxPortOutIn), oi), 0u);
  EXPECT_EQ(oi.indat, 0xFFu);
  NtdPortCtb word{kBase, 2, 0, 0, 0, 0, 0};
  EXPECT_EQ(c.ctl(ntdCode(kIdxPortIn), word), ERROR_INVALID_PARAMETER);  // byte commands move one byte
}

TEST(Host, FifoAndOverflowThroughPortCommands) {
  Options o;
  CardConfig small = defaultCard();
  small.fifo = 4;
  // Replaces the whole card list, so this host has just the one card with the short FIFO.
  o.cards = {small};
  InProcessHost h(o);
  WireClient c = h.open(kNtdName);
  test::portOutWord(c, kBase, kCtlAcquire);
  // Six conversions into four places: four samples stay and two are lost, which sets the overflow
  // flag beside the not-empty flag.
  for (int i = 0; i < 6; ++i) test::portInWord(c, kBase + 4);
  EXPECT_EQ(test::portInWord(c, kBase) & (kStsFifoNotEmpty | kStsOverflow), kStsFifoNotEmpty | kStsOverflow);
  // One read of P+6 empties the FIFO and clears the overflow flag together.
  test::portInWord(c, kBase + 6);
  EXPECT_EQ(test::portInWord(c, kBase) & (kStsFifoNotEmpty | kStsOverflow), 0u);
}

TEST(Host, InterruptSourcesThroughPortCommands) {
  InProcessHost h;
  WireClient c = h.open(kNtdName);
  NtdIntrptCtb cr{0, {kBusIsa, 0, kDefaultIrq, 0, 0}};  // no event: counted only
  ASSERT_EQ(c.ctl(ntdCode(kIdxCreateIntrpt), cr), 0u);
  NtdIntrptCtb id{cr.id, {}};
  // Enabled once for all cases. Unlike the card device's object, this one keeps counting in
  // interrupt mode without being armed again.
  ASSERT_EQ(c.ctl(ntdCode(kIdxEnableIntrpt), id), 0u);
  struct Case {
    const char* name;
    uint32_t ctl;
    int32_t perPass;  // interrupts per trigger of a 4-channel scan
  };
  const Case cases[] = {
      {"interrupt off", 0, 0},
      {"end of every conversion", kCtlIrqEnable, 4},
      {"end of every pass", kCtlIrqEnable | kCtlIrqPerPass, 1},
      {"interrupt mode", kCtlIrqEnable | kCtlIrqMode, 1},
  };
  test::portOutWord(c, kBase + 2, 0x0030);  // channels 0..3
  for (const Case& k : cases) {
    // Resets the count, so each case is judged on its own two triggers.
    ASSERT_EQ(c.ctl(ntdCode(kIdxResetStatusIntrpt), id), 0u);
    test::portOutWord(c, kBase, kCtlAcquire | kCtlScan | k.ctl);
    test::portInWord(c, kBase + 4);
    test::portInWord(c, kBase + 4);
    NtdIntrptCtb st{cr.id, {}};
    // There is no wait after the triggers, so the host must have counted both passes by the time
    // it answers.
    ASSERT_EQ(c.ctl(ntdCode(kIdxGetStatusIntrpt), st), 0u);
    // Two triggers of four channels give 8 interrupts at every conversion, and 2 when each pass
    // raises only one.
    EXPECT_EQ(st.para[kStatusCount], 2 * k.perPass) << k.name;
  }
}

// Builds a request packet by hand.
std::vector<uint8_t> packet(uint32_t code, uint32_t inLen, uint32_t outLen, uint32_t outInit, size_t payload,
                            uint32_t magic = QELW_MAGIC, uint32_t handleCnt = 0) {
  // The lengths go into the header exactly as given and are not matched to the payload, so a
  // caller can build packets that contradict themselves.
  QelwRequest rq{};
  rq.magic = magic;
  rq.version = QELW_VERSION;
  rq.kind = QELW_MSG_REQUEST;
  rq.code = code;
  rq.inLen = inLen;
  rq.outLen = outLen;
  rq.outInit = outInit;
  rq.handleCnt = handleCnt;
  // The payload starts out as zeros. Callers that need a particular block copy it in behind the
  // header.
  std::vector<uint8_t> p(sizeof rq + payload);
  memcpy(p.data(), &rq, sizeof rq);
  return p;
}

TEST(Host, BadInputFailsThatRequestOnly) {
  InProcessHost h;
  WireClient c = h.open(kNtdName);
  WireClient v = h.open(kVxdName);
  WireClient d = h.open(kCardDevName);
  struct Case {
    const char* name;
    WireClient* client;
    std::vector<uint8_t> bytes;
    uint32_t error;
  };
  const uint32_t ver = ntdCode(kIdxVersion);
  std::vector<uint8_t> truncated = packet(ver, 4, 4, 0, 4);
  // Ten bytes are less than the header, so the host cannot even read all its fields.
  truncated.resize(10);
  std::vector<uint8_t> badPortBlock = packet(ntdCode(kNtdIdxPortInWord), 28, 28, 0, 28);
  // I/O ports are 16 bits wide, so 0x10000 is the first address that does not exist.
  NtdPortCtb far{0x10000, 1, 0, 0, 0, 0, 0};
  memcpy(badPortBlock.data() + sizeof(QelwRequest), &far, sizeof far);
  std::vector<uint8_t> badSize = packet(ntdCode(kNtdIdxPortInWord), 28, 28, 0, 28);
  NtdPortCtb size3{kBase, 3, 0, 0, 0, 0, 0};
  memcpy(badSize.data() + sizeof(QelwRequest), &size3, sizeof size3);
  std::vector<uint8_t> noTimer = packet(ntdCode(kIdxStartTimer), 28, 28, 0, 28);
  NtdTimerCtb t{12345, 0, 0, 0, 0, 0, 0};
  memcpy(noTimer.data() + sizeof(QelwRequest), &t, sizeof t);
  // The zeroed payload is the test itself: it asks for interrupt object 0, an id that is never
  // handed out.
  std::vector<uint8_t> noIntr = packet(ntdCode(kIdxEnableIntrpt), 24, 24, 0, 24);
  std::vector<uint8_t> noCard = packet(kCardReadAin, 12, kCardReadOutMax, 0, 12);
  // No connection has opened card 9, so the answer is an invalid handle and not access denied.
  CardReadCtb rd{9, 10, 0};
  memcpy(noCard.data() + sizeof(QelwRequest), &rd, sizeof rd);
  // Where a length is wrong on purpose, the rest of the packet is kept consistent so that the
  // intended rule is the one that fails. In the outInit case, for example, the payload is 6 bytes,
  // 4 of input plus the 2 announced, and only the mismatch between 2 and outLen 4 is left to
  // object to.
  const Case cases[] = {
      {"truncated header", &c, truncated, ERROR_INVALID_PARAMETER},
      {"empty packet", &c, {0}, ERROR_INVALID_PARAMETER},
      {"bad magic", &c, packet(ver, 4, 4, 0, 4, 0x12345678), ERROR_INVALID_PARAMETER},
      {"inLen beyond the packet", &c, packet(ver, 400, 4, 0, 4), ERROR_INVALID_PARAMETER},
      {"oversized inLen", &c, packet(ver, QELW_MAX_DATA + 1, 4, 0, 4), ERROR_INVALID_PARAMETER},
      {"oversized outLen", &c, packet(ver, 4, QELW_MAX_DATA + 1, 0, 4), ERROR_INVALID_PARAMETER},
      {"outInit not outLen", &c, packet(ver, 4, 4, 2, 6), ERROR_INVALID_PARAMETER},
      {"handles without fds", &c, packet(ver, 4, 4, 0, 4, QELW_MAGIC, 1), ERROR_INVALID_PARAMETER},
      {"too many handles", &c, packet(ver, 4, 4, 0, 4, QELW_MAGIC, 9), ERROR_INVALID_PARAMETER},
      {"unknown code", &c, packet(ntdCode(99), 4, 4, 0, 4), kErrInvalidFunction},
      {"95 code on NT", &c, packet(kIdxVersion, 4, 4, 0, 4), kErrInvalidFunction},
      {"short block", &c, packet(ver, 2, 2, 0, 2), ERROR_INVALID_PARAMETER},
      {"long block", &c, packet(ver, 8, 8, 0, 8), ERROR_INVALID_PARAMETER},
      {"short output", &c, packet(ver, 4, 2, 0, 4), ERROR_INVALID_PARAMETER},
      {"95 block as input", &v, packet(kIdxVersion, 4, 4, 0, 4), ERROR_INVALID_PARAMETER},
      {"95 block both ways", &v, packet(kIdxVersion, 4, 4, 4, 8), ERROR_INVALID_PARAMETER},
      {"port beyond the bus", &c, badPortBlock, ERROR_INVALID_PARAMETER},
      {"port size 3", &c, badSize, ERROR_INVALID_PARAMETER},
      {"timer that does not exist", &c, noTimer, ERROR_INVALID_HANDLE},
      {"interrupt id 0", &c, noIntr, ERROR_INVALID_HANDLE},
      {"card not open", &d, noCard, ERROR_INVALID_HANDLE},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(k.client->sendRaw(k.bytes)) << k.name;
    // Even a packet whose header cannot be read gets exactly one reply. Without it this call would
    // wait in vain, and a second reply would be taken for the answer to the request below.
    WireReply r = k.client->receive();
    EXPECT_EQ(r.error, k.error) << k.name;
    EXPECT_TRUE(r.out.empty()) << k.name;
    // The same connection is served on.
    VersionCtb vb{};
    EXPECT_EQ(k.client->ctl(k.client == &v ? uint32_t{kIdxVersion} : k.client == &d ? kCardVersion : ver, vb,
                            k.client == &v),
              0u)
        << k.name;
  }
}

TEST(Host, OversizedPacketIsRefused) {
  InProcessHost h;
  WireClient c = h.open(kNtdName);
  // The payload alone is as large as the packet limit, so the header pushes the packet over it.
  std::vector<uint8_t> big = packet(ntdCode(kIdxVersion), 4, 4, 0, QELW_MAX_PACKET);
  ASSERT_TRUE(c.sendRaw(big));
  EXPECT_EQ(c.receive().error, ERROR_INVALID_PARAMETER);
  VersionCtb vb{};
  EXPECT_EQ(c.ctl(ntdCode(kIdxVersion), vb), 0u);
}

TEST(Host, FdThatIsNotAnEventIsRefused) {
  InProcessHost h;
  WireClient c = h.open(kNtdName);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  NtdTimerCtb t{0, kTimerOneShot, 10, 0, 0, 0, 7};
  // A descriptor does arrive under label 7, but it is a pipe end, so the host has to check its
  // kind and not only its presence.
  EXPECT_EQ(c.ctl(ntdCode(kIdxCreateTimer), t, false, {{7, pipeFds[1]}}), ERROR_INVALID_HANDLE);
  NtdTimerCtb noFd{0, kTimerOneShot, 10, 0, 0, 0, 7};
  // Here the block names a handle and no descriptor comes with it. This has its own code, so a
  // client can tell a missing descriptor from an unsuitable one.
  EXPECT_EQ(c.ctl(ntdCode(kIdxCreateTimer), noFd), QELW_NEED_HANDLES);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(Host, StatusNamesCardsRegistrationsAndChannels) {
  InProcessHost h;
  WireClient c = h.open(kNtdName);
  ASSERT_EQ(test::registerRes(c, 0xF702, 0x300, 8, 0).cnt, 0);
  // This connection opens no device; the status request works without one.
  auto s = WireClient::connect(h.dir());
  ASSERT_TRUE(s);
  auto text = s->status();
  ASSERT_TRUE(text);
  // Four 16-bit registers take eight ports, 0x300 to 0x307.
  EXPECT_NE(text->find("port 0x300-0x307"), std::string::npos) << *text;
  EXPECT_NE(text->find("type 0xF702"), std::string::npos) << *text;
  // Host and clients share this process, so the pid reported for a client is the test's own.
  EXPECT_NE(text->find("pid " + std::to_string(getpid())), std::string::npos) << *text;
  EXPECT_NE(text->find("PXNDRV"), std::string::npos) << *text;
}

}  // namespace
}  // namespace qelk
