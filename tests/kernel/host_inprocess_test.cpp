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

// Each test starts its own host, opens a connection for each device it needs and sends control
// requests whose blocks come back holding the answers. Card tests use two paths to one simulated
// card: port requests act as the bus, while the card device reads samples and counts interrupts.
// Writes at kBase set the control word and reads there give the status; kBase + 2 takes the
// channel range, a read of kBase + 4 triggers, and a read of kBase + 6 clears status flags. The
// bad-input tests bypass this and send hand-built packets raw.
constexpr uint32_t kBase = 0x300;
// The client picks this number when it opens the card, and later blocks must repeat it. It is not
// tied to the address: other tests open the same port as card 1.
constexpr int32_t kCardNo = 3;

TEST(Host, VersionsOfTheThreeDevices) {
  Options o;
  // The Windows 95 device must answer this configured value, which differs from the NT device's
  // 0x0203, so a mix-up of the two would show.
  o.vxdVersion = 0x0201;
  InProcessHost h(o);
  struct Case {
    const char* device;
    uint32_t code;
    bool vxd;
    int32_t version;
  };
  // The last row opens the NT device by a lower-case name, so the lookup must ignore case.
  for (const Case& k : {Case{M_NTD_COMD_DEVICE, M_NTD_CODE_GET_VERSION, false, 0x0203}, Case{M_VXD_COMD_DEVICE, M_VXD_CODE_GET_VERSION, true, 0x0201},
                        Case{M_CARD_DEV_DEVICE, M_CARD_DEV_CODE_GET_VERSION, false, 0x0210}, Case{"pxndrv", M_NTD_CODE_GET_VERSION, false, 0x0203}}) {
    WireClient c = h.open(k.device);
    NtdGetVerCtb v{};
    EXPECT_EQ(c.ctl(k.code, v, k.vxd), 0u) << k.device;
    EXPECT_EQ(v.version, k.version) << k.device;
  }
}

TEST(Host, UnknownDeviceIsNotFound) {
  InProcessHost h;
  // These are near misses: a known name with a digit added, an empty name, and a known name behind
  // a path prefix. A fresh connection for each keeps one refused open from affecting the next.
  for (const char* name : {"PXNDRV2", "", "KQ7421", "..\\PXNDRV"}) {
    auto c = WireClient::connect(h.dir());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->open(name), ERROR_FILE_NOT_FOUND) << name;
  }
}

TEST(Host, TimeCountRunsAt10MHz) {
  InProcessHost h;
  // A loop over a braced list needs elements of one type, hence the explicit uint32_t in the
  // second tuple.
  for (auto [device, code, vxd] : {std::tuple{M_NTD_COMD_DEVICE, M_NTD_CODE_GET_TIME_COUNT, false},
                                   std::tuple{M_VXD_COMD_DEVICE, uint32_t{M_VXD_CODE_GET_TIME_COUNT}, true}}) {
    WireClient c = h.open(device);
    ComdNtdTimeCountCtb a{}, b{};
    // The first count is taken between t0 and t1 and the second between t2 and t3, so the counted
    // interval is at least t2 - t1 and at most t3 - t0.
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
    // The 32-bit unsigned difference stays right if the counter wraps between the requests. A
    // sleep of 50 ms gives at least 50,000,000 / 100 = 500,000 counts, and the one count of slack
    // covers rounding at the ends.
    EXPECT_GE(counts, (t2 - t1) / 100 - 1);
    EXPECT_LE(counts, (t3 - t0) / 100 + 1);
  }
}

TEST(Host, DelayTakesAtLeastTheTimeAsked) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  // Only a lower bound is checked, since scheduling can stretch a wait: 2000 us must take at least
  // 2,000,000 ns.
  for (uint32_t us : {1u, 10u, 50u, 51u, 2000u}) {
    ComdNtdDelayUSecCtb d{us};
    int64_t t0 = monoNs();
    ASSERT_EQ(c.ctl(M_NTD_CODE_DELAY_USEC, d), 0u);
    EXPECT_GE(monoNs() - t0, static_cast<int64_t>(us) * kNsPerUs) << us;
  }
  // One microsecond over the limit is refused, not shortened to the limit.
  ComdNtdDelayUSecCtb tooLong{kMaxDelayUs + 1};
  EXPECT_EQ(c.ctl(M_NTD_CODE_DELAY_USEC, tooLong), ERROR_INVALID_PARAMETER);
}

TEST(Host, LongDelayDoesNotStallOtherClients) {
  InProcessHost h;
  WireClient slow = h.open(M_NTD_COMD_DEVICE);
  WireClient quick = h.open(M_NTD_COMD_DEVICE);
  ComdNtdDelayUSecCtb d{300'000};
  // ctl would wait for the answer, so the header and block are laid out by hand and sent raw. That
  // leaves slow's reply outstanding while quick is served.
  std::vector<uint8_t> p(sizeof(QelwRequest) + sizeof d);
  QelwRequest rq{};
  rq.magic = QELW_MAGIC;
  rq.version = QELW_VERSION;
  rq.kind = QELW_MSG_REQUEST;
  rq.code = M_NTD_CODE_DELAY_USEC;
  rq.inLen = rq.outLen = sizeof d;
  memcpy(p.data(), &rq, sizeof rq);
  memcpy(p.data() + sizeof rq, &d, sizeof d);
  // Taken before the send, so the delay of 300,000 us cannot end before t0 + 300 ms. A quick reply
  // inside that time therefore came while the delay ran, and slow's reply must come after it.
  int64_t t0 = monoNs();
  ASSERT_TRUE(slow.sendRaw(p));
  NtdGetVerCtb v{};
  ASSERT_EQ(quick.ctl(M_NTD_CODE_GET_VERSION, v), 0u);
  // Served while the delay is still running.
  EXPECT_LT(monoNs() - t0, 300 * kNsPerMs);
  WireReply r = slow.receive();
  EXPECT_EQ(r.error, 0u);
  EXPECT_GE(monoNs() - t0, 300 * kNsPerMs);
}

TEST(Host, TimerSignalsItsEvent) {
  InProcessHost h;
  for (bool vxd : {false, true}) {
    WireClient c = h.open(vxd ? M_VXD_COMD_DEVICE : M_NTD_COMD_DEVICE);
    int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    constexpr uint32_t kHandle = 0x44;
    // The key must equal the handle field of the create block, which is what ties this descriptor
    // to the timer.
    std::map<uint32_t, int> fds{{kHandle, ev}};
    // A Windows 95 code is the command index itself.
    auto code = [vxd](uint32_t idx) { return vxd ? idx : M_NTD_CTL_CODE(idx); };
    int32_t id = 0;
    if (vxd) {
      ComdVxdTimerCtb t{0, kTimerPeriodic, 10, 0, 0, 0, kHandle, 0};
      ASSERT_EQ(c.ctl(code(M_VXD_CODE_CREATE_TIMER), t, true, fds), 0u);
      id = t.id;
    } else {
      ComdNtdTimerCtb t{0, kTimerPeriodic, 10, 0, 0, 0, kHandle};
      ASSERT_EQ(c.ctl(code(M_VXD_CODE_CREATE_TIMER), t, false, fds), 0u);
      id = t.id;
    }
    ASSERT_NE(id, 0);
    ComdNtdTimerCtb t{id, 0, 0, 0, 0, 0, 0};
    ComdVxdTimerCtb tv{id, 0, 0, 0, 0, 0, 0, 0};
    // Picks the block that fits the command set. The reply overwrites it, so one block serves the
    // whole sequence and the checks read their values from it.
    auto simple = [&](uint32_t idx) { return vxd ? c.ctl(code(idx), tv, true) : c.ctl(code(idx), t); };
    ASSERT_EQ(simple(M_VXD_CODE_START_TIMER), 0u);
    EXPECT_TRUE(test::waitEvent(ev, 2000));
    EXPECT_TRUE(test::waitEvent(ev, 2000));
    ASSERT_EQ(simple(M_VXD_CODE_GET_STATUS_TIMER), 0u);
    EXPECT_GE(vxd ? tv.count : t.count, 2u);
    EXPECT_TRUE((vxd ? tv.status : t.status) & kTimerStsRunning);
    ASSERT_EQ(simple(M_VXD_CODE_STOP_TIMER), 0u);
    // The reset follows the stop because a running timer could count again before the status
    // request, and the count of 0 would not hold.
    ASSERT_EQ(simple(M_VXD_CODE_RESET_STATUS_TIMER), 0u);
    ASSERT_EQ(simple(M_VXD_CODE_GET_STATUS_TIMER), 0u);
    EXPECT_EQ(vxd ? tv.count : t.count, 0u);
    ASSERT_EQ(simple(M_VXD_CODE_CLOSE_TIMER), 0u);
    // The block still carries the old id, which names nothing once the timer is closed.
    EXPECT_EQ(simple(M_VXD_CODE_START_TIMER), ERROR_INVALID_HANDLE);
    close(ev);
  }
}

TEST(Host, ObjectsOfOneConnectionAreInvisibleToAnother) {
  InProcessHost h;
  WireClient a = h.open(M_NTD_COMD_DEVICE);
  WireClient b = h.open(M_NTD_COMD_DEVICE);
  // Handle 0 asks for no event, so the create succeeds with no descriptor sent along.
  ComdNtdTimerCtb t{0, kTimerOneShot, 100, 0, 0, 0, 0};
  ASSERT_EQ(a.ctl(M_NTD_CODE_CREATE_TIMER, t), 0u);
  ComdNtdTimerCtb other{t.id, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(b.ctl(M_NTD_CODE_CLOSE_TIMER, other), ERROR_INVALID_HANDLE);
  // The same id closes for its owner, which shows both that the id was good and that b's attempt
  // did not remove the timer.
  EXPECT_EQ(a.ctl(M_NTD_CODE_CLOSE_TIMER, other), 0u);
}

TEST(Host, SimulatedCardThroughPortCommandsAlone) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  // The probe: control 0, acquisition on, trigger, then the pattern.
  ASSERT_EQ(test::portOutWord(c, kBase, 0), 0u);
  ASSERT_EQ(test::portOutWord(c, kBase, M_KQ_CTL_ACQ_ON), 0u);
  test::portInWord(c, kBase + 4);
  // The mask drops bits 7 to 9 from the comparison. 0x8005 is bits 15, 2 and 0: bit 15 shows
  // acquisition on, and bit 2 goes away with the read of kBase + 6 below, leaving 0x8001.
  EXPECT_EQ(test::portInWord(c, kBase) & ~0x0380u, 0x8005u);
  test::portInWord(c, kBase + 6);
  EXPECT_EQ(test::portInWord(c, kBase) & ~0x0380u, 0x8001u);
  test::portOutWord(c, kBase, 0);
  // A port no card decodes: an empty bus.
  EXPECT_EQ(test::portInWord(c, 0x200), 0xFFFFu);
  EXPECT_EQ(test::portOutWord(c, 0x200, 1), 0u);
  // Byte access to the status register.
  ComdNtdPortCtb hi{kBase + 1, 1, 0, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(M_NTD_CODE_PORT_IN, hi), 0u);
  // The odd address gives bits 8 to 15 of the status. With control back at 0, bit 15 is off, and
  // 0x03 is bits 8 and 9, which the word checks above masked out.
  EXPECT_EQ(hi.indat, 0x03u);
}

TEST(Host, CardDeviceSamplesAndInterrupts) {
  InProcessHost h;
  WireClient port = h.open(M_NTD_COMD_DEVICE);
  WireClient dev = h.open(M_CARD_DEV_DEVICE);
  CardDevCardCtb open{kCardNo, 5, kBase};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), 0u);
  int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  constexpr uint32_t kHandle = 0x21;
  CardDevIntrptCtb ci{kCardNo, kHandle, kBase, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_CREATE_INTRPT, ci, false, {{kHandle, ev}}), 0u);
  CardDevIntrptCtb arm{kCardNo, 0, 0, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_ENABLE_INTRPT, arm), 0u);
  // Channels 2..4 scanned, interrupt at every conversion.
  test::portOutWord(port, kBase + 2, 0x0042);
  CardDevControlCtb wc{kCardNo, 0, M_KQ_CTL_ACQ_ON | M_KQ_CTL_SCAN | M_KQ_CTL_IRQ_ENABLE, 10};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_WRITE_CONTROL, wc), 0u);
  // One trigger scans the whole range. In 0x0042 the low hex digit is the first channel and the
  // next digit the last, so channels 2, 3 and 4 give three conversions, three samples and three
  // interrupts.
  test::portInWord(port, kBase + 4);
  EXPECT_TRUE(test::waitEvent(ev, 1000));
  std::vector<uint16_t> s = test::readSamples(dev, kCardNo, 2);
  ASSERT_EQ(s.size(), 2u);  // never more than asked
  EXPECT_EQ(s[0], 0xA000);
  EXPECT_EQ(s[1], 0xB000);
  // Asking for far more than is left is no error: the reply holds the one remaining sample, so
  // callers must go by the returned size.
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
  // Index 7 was accepted above and 8 is refused, so 7 is the last work word.
  CardDevIntrptCtb bad{kCardNo, 8, 0, 0};
  EXPECT_EQ(dev.ctl(M_CARD_DEV_CODE_GET_WORK_DATA, bad), ERROR_INVALID_PARAMETER);
  // Interrupt mode: one interrupt, then disarmed until armed again.
  CardDevControlCtb mode{kCardNo, 0, M_KQ_CTL_ACQ_ON | M_KQ_CTL_SCAN | M_KQ_CTL_IRQ_ENABLE | M_KQ_CTL_IRQ_MODE, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_WRITE_CONTROL, mode), 0u);
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_ENABLE_INTRPT, arm), 0u);
  test::portInWord(port, kBase + 4);
  test::portInWord(port, kBase + 4);
  EXPECT_TRUE(test::waitEvent(ev, 1000));
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_GET_STATUS_INTRPT, st), 0u);
  // The count carries on from the 3 above. Two triggers add just one, since the first interrupt
  // disarms the object and the second finds it disarmed.
  EXPECT_EQ(st.count, 4u);
  close(ev);
}

TEST(Host, WrongLineGivesNoInterrupts) {
  InProcessHost h;
  WireClient port = h.open(M_NTD_COMD_DEVICE);
  WireClient dev = h.open(M_CARD_DEV_DEVICE);
  CardDevCardCtb open{kCardNo, 10, kBase};  // the card is on line 5
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), 0u);
  int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  CardDevIntrptCtb ci{kCardNo, 9, kBase, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_CREATE_INTRPT, ci, false, {{9, ev}}), 0u);
  CardDevIntrptCtb arm{kCardNo, 0, 0, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_ENABLE_INTRPT, arm), 0u);
  // Interrupts are enabled on the card and the trigger below converts, so the line number given at
  // open is what keeps the event quiet.
  CardDevControlCtb wc{kCardNo, 0, M_KQ_CTL_ACQ_ON | M_KQ_CTL_IRQ_ENABLE, 0};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_WRITE_CONTROL, wc), 0u);
  test::portInWord(port, kBase + 4);
  EXPECT_FALSE(test::waitEvent(ev, 100));
  close(ev);
}

TEST(Host, CardIsHeldByOneConnection) {
  InProcessHost h;
  WireClient a = h.open(M_CARD_DEV_DEVICE);
  WireClient b = h.open(M_CARD_DEV_DEVICE);
  CardDevCardCtb open{1, -1, kBase};
  ASSERT_EQ(a.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), 0u);
  CardDevCardCtb sameNo{1, -1, kBase};
  EXPECT_EQ(b.ctl(M_CARD_DEV_CODE_OPEN_CARD, sameNo), ERROR_BUSY);
  // A new card number does not get round the hold, because the port address is claimed as well as
  // the number.
  CardDevCardCtb samePort{2, -1, kBase};
  EXPECT_EQ(b.ctl(M_CARD_DEV_CODE_OPEN_CARD, samePort), ERROR_BUSY);
  EXPECT_EQ(test::readSamples(b, 1, 1).size(), 0u);
  // A refused read returns an empty vector, just as an empty FIFO would, so the error code is
  // fetched to tell the two apart.
  uint32_t err = 0;
  test::readSamples(b, 1, 1, &err);
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
  // The address is free but no card answers there, which is reported differently from a card
  // someone else holds.
  CardDevCardCtb noCard{2, -1, 0x310};
  EXPECT_EQ(b.ctl(M_CARD_DEV_CODE_OPEN_CARD, noCard), ERROR_GEN_FAILURE);
  CardDevCardCtb close1{1, 0, 0};
  ASSERT_EQ(a.ctl(M_CARD_DEV_CODE_CLOSE_CARD, close1), 0u);
  EXPECT_EQ(b.ctl(M_CARD_DEV_CODE_OPEN_CARD, sameNo), 0u);
}

TEST(Host, RegistryListsByTypeAndIndexAcrossConnections) {
  InProcessHost h;
  WireClient a = h.open(M_NTD_COMD_DEVICE);
  WireClient b = h.open(M_VXD_COMD_DEVICE);
  ComdNtdResourceCtb r1 = test::registerRes(a, 0x7420, 1, 0, 0);
  ASSERT_EQ(r1.cnt, 0);
  ASSERT_NE(r1.id, 0);
  // The refusal comes back inside the block, as a negative cnt with id 0, so a caller must look at
  // cnt and not just at the request's error code.
  ComdNtdResourceCtb dup = test::registerRes(a, 0x7420, 1, 0, 0);
  EXPECT_LT(dup.cnt, 0);
  EXPECT_EQ(dup.id, 0);
  ComdNtdResourceCtb r2 = test::registerRes(a, 0x7420, 2, 0, 0);
  // The Windows 95 driver sees the same registry through its own codes.
  ComdNtdResourceCtb l{0, 0x7420, 0, 0, 0, 0, 1};
  // The last field is an index among the entries of the type: index 0 is r1 and index 1 is r2.
  ASSERT_EQ(b.ctl(M_VXD_CODE_GET_LIST_RESOURCE, l, true), 0u);
  EXPECT_EQ(l.cnt, 0);
  EXPECT_EQ(l.id, r2.id);
  EXPECT_EQ(l.data, 2);
  ComdNtdResourceCtb end{0, 0x7420, 0, 0, 0, 0, 2};
  // Running past the last entry is how a listing ends: the request itself succeeds and cnt goes
  // negative.
  ASSERT_EQ(b.ctl(M_VXD_CODE_GET_LIST_RESOURCE, end, true), 0u);
  EXPECT_LT(end.cnt, 0);
  ComdNtdResourceCtb chk{0, 0x7420, 2, 0, 0, 0, 0};
  ASSERT_EQ(b.ctl(M_VXD_CODE_CHECK_RESOURCE, chk, true), 0u);
  EXPECT_EQ(chk.cnt, 1);
  EXPECT_EQ(chk.id, r2.id);
  ComdNtdResourceCtb del = test::resource(a, M_NTD_CODE_DELETE_RESOURCE, 0, 0, 0, 0, r1.id);
  EXPECT_EQ(del.cnt, 0);
  // Indexes are positions, not lasting names. With r1 deleted, r2 moves from index 1 to index 0,
  // so code that deletes while listing must not step past the entry that moved up. Ids stay the
  // same.
  EXPECT_EQ(test::listRes(a, 0x7420, 0).id, r2.id);
}

TEST(Host, RegistrationsDieWithTheirConnection) {
  InProcessHost h;
  WireClient a = h.open(M_NTD_COMD_DEVICE);
  {
    WireClient gone = h.open(M_NTD_COMD_DEVICE);
    ASSERT_EQ(test::registerRes(gone, 0x7420, 1, 0, 0).cnt, 0);
    // The clash shows that entries of one connection bind the others. Leaving this scope destroys
    // gone, which hangs up.
    EXPECT_LT(test::registerRes(a, 0x7420, 1, 0, 0).cnt, 0);
  }
  // The host drops the entries when it sees the hang-up; poll until it has.
  ComdNtdResourceCtb r{};
  // Up to 200 tries with 5 ms between them allow about a second. The loop must stop at the first
  // success, because a further try would clash with the entry just made.
  for (int i = 0; i < 200; ++i) {
    r = test::registerRes(a, 0x7420, 1, 0, 0);
    if (r.cnt == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(r.cnt, 0);
}

TEST(Host, PciReadsAllOnesAndMappingIsRefused) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  struct Case {
    uint32_t code;
    uint32_t want;
  };
  // The narrower reads fill just the low bits: a byte gives 0xFF with the upper 24 bits of data
  // zero.
  for (const Case& k : {Case{M_NTD_CODE_READ_PCI_BYTE, 0xFF}, Case{M_NTD_CODE_READ_PCI_WORD, 0xFFFF}, Case{M_NTD_CODE_READ_PCI_LONG, 0xFFFFFFFF}}) {
    ComdNtdPciAccsCtb p{0, 8, 0, 0};
    ASSERT_EQ(c.ctl(k.code, p), 0u);
    EXPECT_EQ(p.data, k.want);
  }
  ComdNtdPciAccsCtb w{0, 8, 4, 0x1234};
  EXPECT_EQ(c.ctl(M_NTD_CODE_WRITE_PCI_WORD, w), 0u);
  // A four-byte read at offset 255 would run to byte 258, past the 256 bytes of PCI configuration
  // space.
  ComdNtdPciAccsCtb off{0, 8, 255, 0};
  EXPECT_EQ(c.ctl(M_NTD_CODE_READ_PCI_LONG, off), ERROR_INVALID_PARAMETER);
  ComdNtdMapAddrCtb m{1, 0, 0xD0000, 4096, 0};
  EXPECT_EQ(c.ctl(M_NTD_CODE_MAP_MEM_ADDR, m), ERROR_NOT_SUPPORTED);
}

TEST(Host, CommandDriverInterruptObjectOnTheCardsLine) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  int ev = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ComdNtdIntrptCtb cr{0, {.createPara = {kBusIsa, 0, 5, 0x31}}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_CREATE_INTRPT, cr, false, {{0x31, ev}}), 0u);
  int32_t id = cr.id;
  ASSERT_NE(id, 0);
  // Ours when the status register shows a pending interrupt; the clear action reads P+6.
  ComdNtdIntrptCtb mask{
      id, {.maskPara = {static_cast<int32_t>(kBase), 0, M_KQ_STS_IRQ_PENDING, M_KQ_STS_IRQ_PENDING}}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_SET_PORT_MASK_INTRPT, mask), 0u);
  ComdNtdIntrptCtb clear{id, {.clearPara = {static_cast<int32_t>(kBase + 6), 0, 0, 0, 0x200}}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_SET_PORT_CLEAR_INTRPT, clear), 0u);
  // With count mask 1 the first interrupt is counted but not signalled, and the second one
  // signals.
  ComdNtdIntrptCtb every2nd{id, {.countMaskPara = {1}}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_SET_COUNT_MASK_INTRPT, every2nd), 0u);
  ComdNtdIntrptCtb en{id, {}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_ENABLE_INTRPT, en), 0u);
  test::portOutWord(c, kBase, M_KQ_CTL_ACQ_ON | M_KQ_CTL_IRQ_ENABLE);
  test::portInWord(c, kBase + 4);
  EXPECT_FALSE(test::waitEvent(ev, 50));  // count 1: masked
  EXPECT_EQ(test::portInWord(c, kBase) & M_KQ_STS_IRQ_PENDING, 0u);  // cleared by the clear action
  test::portInWord(c, kBase + 4);
  EXPECT_TRUE(test::waitEvent(ev, 1000));  // count 2
  ComdNtdIntrptCtb st{id, {}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_GET_STATUS_INTRPT, st), 0u);
  EXPECT_EQ(st.para.statusPara.enabled, 1);
  // Masked interrupts count too: the silent first one and the signalled second one make 2.
  EXPECT_EQ(st.para.statusPara.count, 2);
  ASSERT_EQ(c.ctl(M_NTD_CODE_CLOSE_INTRPT, en), 0u);
  EXPECT_EQ(c.ctl(M_NTD_CODE_ENABLE_INTRPT, en), ERROR_INVALID_HANDLE);
  // ISA interrupt lines run from 0 to 15, so 16 is the first number out of range.
  ComdNtdIntrptCtb badLine{0, {.createPara = {kBusIsa, 0, 16, 0}}};
  EXPECT_EQ(c.ctl(M_NTD_CODE_CREATE_INTRPT, badLine), ERROR_INVALID_PARAMETER);
  close(ev);
}

TEST(Host, BytePortCommands) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  // A write at kBase + 4 sets the output, while a read of the same address triggers a conversion.
  // Both output bytes must therefore be written before the trigger, or the sample would miss the
  // new value.
  ComdNtdPortCtb out{kBase + 4, 1, 0x34, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(M_NTD_CODE_PORT_OUT, out), 0u);
  ComdNtdPortCtb outHi{kBase + 5, 1, 0x12, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(M_NTD_CODE_PORT_OUT, outHi), 0u);  // output 1 is now 0x1234
  test::portOutWord(c, kBase, M_KQ_CTL_ACQ_ON);
  test::portInWord(c, kBase + 4);
  WireClient dev = h.open(M_CARD_DEV_DEVICE);
  CardDevCardCtb open{1, -1, kBase};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), 0u);
  std::vector<uint16_t> s = test::readSamples(dev, 1, 10);
  // Ten samples were asked for and one trigger made one. A 13-bit result sits at the top of the
  // 16-bit word, so the low three bits are lost: 0x1234 & 0xFFF8 = 0x1230.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], 0x1230);  // loopback through a 13-bit converter
  ComdNtdPortCtb mask{0x200, 1, 0, 0, 0x0F, 0xFF, 0x00};
  ASSERT_EQ(c.ctl(M_NTD_CODE_PORT_MASK, mask), 0u);  // empty bus: ignored
  ComdNtdPortCtb oi{0x200, 1, 0x55, 0, 0, 0, 0};
  ASSERT_EQ(c.ctl(M_NTD_CODE_PORT_OUT_IN, oi), 0u);
  // The input is a byte of all ones from the empty bus, not an echo of the 0x55 just written.
  EXPECT_EQ(oi.indat, 0xFFu);
  ComdNtdPortCtb word{kBase, 2, 0, 0, 0, 0, 0};
  EXPECT_EQ(c.ctl(M_NTD_CODE_PORT_IN, word), ERROR_INVALID_PARAMETER);  // byte commands move one byte
}

TEST(Host, FifoAndOverflowThroughPortCommands) {
  Options o;
  CardConfig small = defaultCard();
  small.fifo = 4;
  o.cards = {small};
  InProcessHost h(o);
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  test::portOutWord(c, kBase, M_KQ_CTL_ACQ_ON);
  // Six single conversions go into a FIFO of four. The first four fill it and the other two find
  // no room, which raises the overflow flag beside the FIFO flag.
  for (int i = 0; i < 6; ++i) test::portInWord(c, kBase + 4);
  EXPECT_EQ(test::portInWord(c, kBase) & (M_KQ_STS_FIFO | M_KQ_STS_OVERFLOW), M_KQ_STS_FIFO | M_KQ_STS_OVERFLOW);
  // One read here clears both flags, with no need to read out the samples one by one.
  test::portInWord(c, kBase + 6);
  EXPECT_EQ(test::portInWord(c, kBase) & (M_KQ_STS_FIFO | M_KQ_STS_OVERFLOW), 0u);
}

TEST(Host, InterruptSourcesThroughPortCommands) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  ComdNtdIntrptCtb cr{0, {.createPara = {kBusIsa, 0, kDefaultIrq, 0}}};  // no event: counted only
  ASSERT_EQ(c.ctl(M_NTD_CODE_CREATE_INTRPT, cr), 0u);
  ComdNtdIntrptCtb id{cr.id, {}};
  ASSERT_EQ(c.ctl(M_NTD_CODE_ENABLE_INTRPT, id), 0u);
  struct Case {
    const char* name;
    uint32_t ctl;
    int32_t perPass;  // interrupts per trigger of a 4-channel scan
  };
  const Case cases[] = {
      {"interrupt off", 0, 0},
      {"end of every conversion", M_KQ_CTL_IRQ_ENABLE, 4},
      {"end of every pass", M_KQ_CTL_IRQ_ENABLE | M_KQ_CTL_IRQ_PASS, 1},
      {"interrupt mode", M_KQ_CTL_IRQ_ENABLE | M_KQ_CTL_IRQ_MODE, 1},
  };
  test::portOutWord(c, kBase + 2, 0x0030);  // channels 0..3
  for (const Case& k : cases) {
    // The object stays enabled across the cases, so its count must go back to zero or each case
    // would add to the one before.
    ASSERT_EQ(c.ctl(M_NTD_CODE_RESET_STATUS_INTRPT, id), 0u);
    test::portOutWord(c, kBase, M_KQ_CTL_ACQ_ON | M_KQ_CTL_SCAN | k.ctl);
    test::portInWord(c, kBase + 4);
    test::portInWord(c, kBase + 4);
    ComdNtdIntrptCtb st{cr.id, {}};
    ASSERT_EQ(c.ctl(M_NTD_CODE_GET_STATUS_INTRPT, st), 0u);
    // Two triggers are made, so four conversions each give 2 * 4 = 8, and one interrupt per pass
    // gives 2. Interrupt mode also gives 2, since this object is not disarmed after an interrupt
    // as the card device's is.
    EXPECT_EQ(st.para.statusPara.count, 2 * k.perPass) << k.name;
  }
}

// Builds a request packet by hand.
std::vector<uint8_t> packet(uint32_t code, uint32_t inLen, uint32_t outLen, uint32_t outInit, size_t payload,
                            uint32_t magic = QELW_MAGIC, uint32_t handleCnt = 0) {
  // inLen and payload are separate so that a packet can claim more than it carries: inLen 400 with
  // payload 4 claims 400 bytes and brings 4. handleCnt likewise just claims handles, as no
  // descriptor is attached here.
  QelwRequest rq{};
  rq.magic = magic;
  rq.version = QELW_VERSION;
  rq.kind = QELW_MSG_REQUEST;
  rq.code = code;
  rq.inLen = inLen;
  rq.outLen = outLen;
  rq.outInit = outInit;
  rq.handleCnt = handleCnt;
  // The payload bytes start as zero, and callers copy a block in behind the header when its fields
  // matter.
  std::vector<uint8_t> p(sizeof rq + payload);
  memcpy(p.data(), &rq, sizeof rq);
  return p;
}

TEST(Host, BadInputFailsThatRequestOnly) {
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
  std::vector<uint8_t> truncated = packet(ver, 4, 4, 0, 4);
  truncated.resize(10);
  // The lengths fit the port block, so the refusal must come from the field under test. Port
  // 0x10000 is one past 0xFFFF, the last 16-bit port address.
  std::vector<uint8_t> badPortBlock = packet(M_NTD_CODE_PORT_IN_WORD, 28, 28, 0, 28);
  ComdNtdPortCtb far{0x10000, 1, 0, 0, 0, 0, 0};
  memcpy(badPortBlock.data() + sizeof(QelwRequest), &far, sizeof far);
  std::vector<uint8_t> badSize = packet(M_NTD_CODE_PORT_IN_WORD, 28, 28, 0, 28);
  ComdNtdPortCtb size3{kBase, 3, 0, 0, 0, 0, 0};
  memcpy(badSize.data() + sizeof(QelwRequest), &size3, sizeof size3);
  std::vector<uint8_t> noTimer = packet(M_NTD_CODE_START_TIMER, 28, 28, 0, 28);
  ComdNtdTimerCtb t{12345, 0, 0, 0, 0, 0, 0};
  memcpy(noTimer.data() + sizeof(QelwRequest), &t, sizeof t);
  // The payload is left zero, so the id in the block is 0, which names no interrupt object.
  std::vector<uint8_t> noIntr = packet(M_NTD_CODE_ENABLE_INTRPT, 24, 24, 0, 24);
  std::vector<uint8_t> noCard = packet(M_CARD_DEV_CODE_READ_AIN, 12, M_CARD_DEV_READ_AIN_OUT_SIZE, 0, 12);
  CardDevReadAinCtb rd{9, 10, 0};
  memcpy(noCard.data() + sizeof(QelwRequest), &rd, sizeof rd);
  // The errors fall into three groups: malformed packets or field values, codes the opened device
  // does not know, and ids that name no open object. The entry called empty packet holds a single
  // zero byte, because the braces build a one-element vector.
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
      {"unknown code", &c, packet(M_NTD_CTL_CODE(99), 4, 4, 0, 4), kErrInvalidFunction},
      {"95 code on NT", &c, packet(M_VXD_CODE_GET_VERSION, 4, 4, 0, 4), kErrInvalidFunction},
      {"short block", &c, packet(ver, 2, 2, 0, 2), ERROR_INVALID_PARAMETER},
      {"long block", &c, packet(ver, 8, 8, 0, 8), ERROR_INVALID_PARAMETER},
      {"short output", &c, packet(ver, 4, 2, 0, 4), ERROR_INVALID_PARAMETER},
      {"95 block as input", &v, packet(M_VXD_CODE_GET_VERSION, 4, 4, 0, 4), ERROR_INVALID_PARAMETER},
      {"95 block both ways", &v, packet(M_VXD_CODE_GET_VERSION, 4, 4, 4, 8), ERROR_INVALID_PARAMETER},
      {"port beyond the bus", &c, badPortBlock, ERROR_INVALID_PARAMETER},
      {"port size 3", &c, badSize, ERROR_INVALID_PARAMETER},
      {"timer that does not exist", &c, noTimer, ERROR_INVALID_HANDLE},
      {"interrupt id 0", &c, noIntr, ERROR_INVALID_HANDLE},
      {"card not open", &d, noCard, ERROR_INVALID_HANDLE},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(k.client->sendRaw(k.bytes)) << k.name;
    WireReply r = k.client->receive();
    EXPECT_EQ(r.error, k.error) << k.name;
    // A failed request returns an error and no data, even where the packet asked for output.
    EXPECT_TRUE(r.out.empty()) << k.name;
    // The same connection is served on.
    NtdGetVerCtb vb{};
    // Each device has its own version code, so the follow-up request must match the client, and
    // the Windows 95 one also needs its flag set.
    EXPECT_EQ(k.client->ctl(k.client == &v ? uint32_t{M_VXD_CODE_GET_VERSION} : k.client == &d ? M_CARD_DEV_CODE_GET_VERSION : ver, vb,
                            k.client == &v),
              0u)
        << k.name;
  }
}

TEST(Host, OversizedPacketIsRefused) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  // inLen is a valid 4, but the payload alone is as long as the largest packet, so the header
  // pushes the whole over the limit.
  std::vector<uint8_t> big = packet(M_NTD_CODE_GET_VERSION, 4, 4, 0, QELW_MAX_PACKET);
  ASSERT_TRUE(c.sendRaw(big));
  EXPECT_EQ(c.receive().error, ERROR_INVALID_PARAMETER);
  // The rest of the long packet must not be taken for a new request, so the connection still
  // answers normally.
  NtdGetVerCtb vb{};
  EXPECT_EQ(c.ctl(M_NTD_CODE_GET_VERSION, vb), 0u);
}

TEST(Host, FdThatIsNotAnEventIsRefused) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ComdNtdTimerCtb t{0, kTimerOneShot, 10, 0, 0, 0, 7};
  EXPECT_EQ(c.ctl(M_NTD_CODE_CREATE_TIMER, t, false, {{7, pipeFds[1]}}), ERROR_INVALID_HANDLE);
  // The block is the same as above but no descriptor comes with it. The different error tells the
  // client that the named handle has to be sent along.
  ComdNtdTimerCtb noFd{0, kTimerOneShot, 10, 0, 0, 0, 7};
  EXPECT_EQ(c.ctl(M_NTD_CODE_CREATE_TIMER, noFd), QELW_NEED_HANDLES);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(Host, StatusNamesCardsRegistrationsAndChannels) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  // The range is given as a start and a length: 0x300 with 8 ports ends at 0x300 + 8 - 1 = 0x307,
  // the form the status text shows.
  ASSERT_EQ(test::registerRes(c, 0xF702, 0x300, 8, 0).cnt, 0);
  // Status is asked on a connection that has opened no device.
  auto s = WireClient::connect(h.dir());
  ASSERT_TRUE(s);
  auto text = s->status();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("port 0x300-0x307"), std::string::npos) << *text;
  EXPECT_NE(text->find("type 0xF702"), std::string::npos) << *text;
  // Client and host share this process, so the pid listed for the client is the test's own.
  EXPECT_NE(text->find("pid " + std::to_string(getpid())), std::string::npos) << *text;
  EXPECT_NE(text->find("PXNDRV"), std::string::npos) << *text;
}

}  // namespace
}  // namespace qelk
