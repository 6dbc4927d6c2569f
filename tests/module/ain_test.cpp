// The analog input unit: state, channel and gain rules, curCh, the ring and its fills.
#include <gtest/gtest.h>

#include <climits>
#include <numeric>

#include "module_fixture.h"

namespace kqtest {
namespace {

// Drives the analog input through its own function slots against a fake bus that queues samples,
// logs requests and port accesses and can be told to fail. SetUp opens the card, which leaves the
// input open but not enabled; channels and gain are set in that state, while reading and
// triggering need Enable first. Samples go from the bus, in requests of at most 1024, into a ring
// of 2048 and from there to the caller. Tests push rising numbers, so a lost or repeated sample
// breaks the sequence. Bus logs grow until clearLogs().
class Ain : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ASSERT_NE(openCard(), nullptr);
    a = ain();
    u = &a->unit;
  }
  // Samples 0, 1, 2, ... as the card device will deliver them.
  void pushCounting(int n) {
    std::vector<uint16_t> s(static_cast<size_t>(n));
    // Continues from the previous push, so several pushes in one test form a single sequence. The
    // values are 16 bits wide and wrap after 65535.
    std::iota(s.begin(), s.end(), static_cast<uint16_t>(next_));
    next_ += n;
    bus.pushSamples(s);
  }
  std::vector<uint16_t> read(int size) {
    std::vector<uint16_t> buf(static_cast<size_t>(size));
    const int n = a->Read(u, size, buf.data());
    EXPECT_GE(n, 0);
    // Cuts the buffer to what was delivered, which may be less than asked. An error code is raised
    // to 0 first, since a negative number cast to size_t would become a huge size.
    buf.resize(static_cast<size_t>(std::max(n, 0)));
    return buf;
  }
  std::vector<Request> writeControls() {
    std::vector<Request> out;
    for (const auto& r : bus.requests())
      if (r.code == kCdWriteControl) out.push_back(r);
    return out;
  }
  AinUnitInfo* a = nullptr;
  UnitInfo* u = nullptr;
  int next_ = 0;
};

TEST_F(Ain, StateRulesOfEveryOperation) {
  enum State { kClosed, kOpen, kEnabled };
  unsigned short one = 0, buf[4] = {};
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain pointer. All share one signature with a
    // one-sample and a four-sample buffer, and each uses what it needs.
    int (*op)(AinUnitInfo*, unsigned short*, unsigned short*);
    // Expected code by starting state. The state is tested before the arguments: Read with a null
    // buffer gives -9 while closed or open and -3 only when enabled. The three unsupported setters
    // give -12 in every state.
    int closed, open, enabled;
  } cases[] = {
      {"Get", [](AinUnitInfo* x, unsigned short* o, unsigned short*) { return x->Get(&x->unit, o); },
       -9, -9, 0},
      {"Read", [](AinUnitInfo* x, unsigned short*, unsigned short* b) { return x->Read(&x->unit, 4, b); },
       -9, -9, 0},
      {"Read size 0", [](AinUnitInfo* x, unsigned short*, unsigned short* b) { return x->Read(&x->unit, 0, b); },
       -9, -9, -3},
      {"Read null", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->Read(&x->unit, 4, nullptr); },
       -9, -9, -3},
      {"Get null", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->Get(&x->unit, nullptr); },
       -9, -9, -3},
      {"SelectChannel", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->SelectChannel(&x->unit, 1, 2); },
       -9, 0, -9},
      {"SetGain", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->SetGain(&x->unit, 2); },
       -9, 0, -9},
      {"Trigger", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->Trigger(&x->unit); },
       -9, -9, 0},
      {"Control", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->unit.Control(&x->unit, 0); },
       -9, 0, 0},
      {"Close", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->unit.Close(&x->unit, 0); },
       -9, 0, 0},
      {"Open", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->unit.Open(&x->unit, 0); },
       0, -9, -9},
      {"Enable", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->Enable(&x->unit); },
       -9, 0, 0},
      {"Disable", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->Disable(&x->unit); },
       -9, 0, 0},
      {"AinReset", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->AinReset(&x->unit); },
       -9, 0, 0},
      {"SetTimeOut", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->SetTimeOut(&x->unit, 5); },
       -12, -12, -12},
      {"SetRange", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->SetRange(&x->unit, 0, 5); },
       -12, -12, -12},
      {"SetBufferLimit", [](AinUnitInfo* x, unsigned short*, unsigned short*) { return x->SetBufferLimit(&x->unit, 5); },
       -12, -12, -12},
  };
  for (const auto& c : cases) {
    for (const State s : {kClosed, kOpen, kEnabled}) {
      (void)u->Reset(u);
      // The reset above returns the unit to closed whatever the last operation left behind; from
      // there Open and then Enable lead to the state wanted.
      if (s != kClosed) {
        ASSERT_EQ(u->Open(u, 0), M_OK);
      }
      if (s == kEnabled) {
        ASSERT_EQ(a->Enable(u), M_OK);
      }
      const int want = s == kClosed ? c.closed : s == kOpen ? c.open : c.enabled;
      EXPECT_EQ(c.op(a, &one, buf), want) << c.what << " in state " << s;
    }
  }
}

TEST_F(Ain, FixedPropertiesAfterReset) {
  EXPECT_EQ(a->chCnt, 16);
  EXPECT_EQ(u->mode, 0x8u);
  EXPECT_EQ(a->rangeLow, -10000);
  EXPECT_EQ(a->rangeHigh, 10000);
  // The reported limit is not the ring's capacity, which is 2048 below.
  EXPECT_EQ(a->bufLimit, 512);
  EXPECT_EQ(a->timeOut, 0u);
  EXPECT_EQ(a->gain, 1);
  EXPECT_EQ(a->selCh, 0);
  EXPECT_EQ(a->selCnt, 1);
  EXPECT_EQ(a->ring.size, 2048);
}

TEST_F(Ain, SelectChannelLimits) {
  struct Case {
    // The last channel, ch + cnt - 1, must not pass 15: 15 with count 1 fits, with count 2 it
    // would end at 16. The INT_MAX case needs a check that does not add the two, as 1 + INT_MAX
    // overflows.
    int ch, cnt, rc;
  } cases[] = {{0, 16, 0}, {15, 1, 0}, {2, 3, 0}, {15, 2, -3}, {16, 1, -3}, {-1, 1, -3},
               {0, 0, -3}, {0, -1, -3}, {0, 17, -3}, {1, INT_MAX, -3}};
  for (const auto& c : cases) {
    // Gives each case the same valid start. It comes before clearLogs() so that its own port
    // accesses are not counted against a refused case.
    ASSERT_EQ(a->SelectChannel(u, 0, 1), M_OK);
    bus.clearLogs();
    EXPECT_EQ(a->SelectChannel(u, c.ch, c.cnt), c.rc) << c.ch << "," << c.cnt;
    if (c.rc == M_OK) {
      EXPECT_EQ(a->selCh, c.ch);
      EXPECT_EQ(a->selCnt, c.cnt);
      EXPECT_EQ(a->endCh, c.ch + c.cnt - 1);
      EXPECT_EQ(a->curCh, c.ch);
      // The low byte holds the first channel in bits 0 to 3 and the last in bits 4 to 7: channel 2
      // with count 3 gives 0x42.
      EXPECT_EQ(bus.scan() & 0xFFu, uint32_t(c.ch) | (uint32_t(c.ch + c.cnt - 1) << 4));
    } else {
      // A refused selection must not touch the hardware at all.
      EXPECT_TRUE(bus.portLog().empty());
    }
  }
}

TEST_F(Ain, EightChannelCard) {
  // The channel count is settled when the card opens, so the changed configuration bit takes
  // effect only after a close and a new open.
  ASSERT_EQ(card_->Close(card_, 0), M_OK);
  bus.configBits |= 0x80;
  ASSERT_EQ(card_->Open(card_, 0), M_OK);
  EXPECT_EQ(a->chCnt, 8);
  EXPECT_EQ(u->mode, 0xCu);
  EXPECT_EQ(a->SelectChannel(u, 8, 1), M_ERR_RANGE);
  EXPECT_EQ(a->SelectChannel(u, 0, 8), M_OK);
  // Starting at 1, eight channels would end at 8, one past the last channel of this card.
  EXPECT_EQ(a->SelectChannel(u, 1, 8), M_ERR_RANGE);
}

TEST_F(Ain, GainCodes) {
  struct Case {
    int gain, rc;
    uint32_t code;
  } cases[] = {{1, 0, 0}, {2, 0, 1}, {4, 0, 2}, {8, 0, 3}, {3, -3, 0}, {0, -3, 0}, {16, -3, 0}};
  // A selection other than the default makes the low byte 0x43, so a gain change that dropped the
  // channels would be seen.
  ASSERT_EQ(a->SelectChannel(u, 3, 2), M_OK);
  for (const auto& c : cases) {
    // Back to gain 1 before each case, so a refused value can be shown to leave it at 1.
    ASSERT_EQ(a->SetGain(u, 1), M_OK);
    bus.clearLogs();
    EXPECT_EQ(a->SetGain(u, c.gain), c.rc) << c.gain;
    if (c.rc == M_OK) {
      EXPECT_EQ(a->gain, c.gain);
      // The gain code sits above the channel byte: gain 8 has code 3, so the whole value is 0x343.
      EXPECT_EQ(bus.scan(), (c.code << 8) | 0x43u) << c.gain;  // channels 3..4 stay
    } else {
      EXPECT_EQ(a->gain, 1);
      EXPECT_TRUE(bus.portLog().empty());
    }
  }
  EXPECT_EQ(a->rangeLow, -10000);
  EXPECT_EQ(a->rangeHigh, 10000);
}

TEST_F(Ain, CurChFollowsDeliveredSamples) {
  struct Case {
    // curCh moves on by one for each delivered sample and wraps within the selection. With
    // channels 2 to 5, one sample skipped leads to 3; six more make seven in all, 7 % 4 = 3, so it
    // ends at 2 + 3 = 5.
    int selCh, selCnt, skip, take;
    bool useGet;
    int before, after;
  } cases[] = {
      {2, 4, 3, 1, true, 5, 2},   // from endCh one Get wraps to selCh
      {2, 4, 1, 6, false, 3, 5},  // Read of 6 from channel 3
      {2, 4, 0, 8, false, 2, 2},  // two whole passes
      {7, 1, 0, 5, false, 7, 7},  // a single channel stays
      {0, 16, 15, 17, false, 15, 0},
  };
  for (const auto& c : cases) {
    // SelectChannel is refused while enabled, so the previous case must be ended first. On the
    // first pass the unit is merely open, and Disable accepts that too.
    ASSERT_EQ(a->Disable(u), M_OK);
    ASSERT_EQ(a->SelectChannel(u, c.selCh, c.selCnt), M_OK);
    ASSERT_EQ(a->Enable(u), M_OK);
    pushCounting(c.skip + c.take);
    // A read of size 0 is refused with -3, so cases without a skip must not make one.
    if (c.skip > 0) {
      ASSERT_EQ(read(c.skip).size(), size_t(c.skip));
    }
    EXPECT_EQ(a->curCh, c.before);
    if (c.useGet) {
      unsigned short s = 0;
      EXPECT_EQ(a->Get(u, &s), 1);
    } else {
      EXPECT_EQ(read(c.take).size(), size_t(c.take));
    }
    EXPECT_EQ(a->curCh, c.after) << c.selCh << "/" << c.selCnt << " +" << c.take;
  }
}

TEST_F(Ain, GetTakesOneSampleAndZeroWhenNoneWaits) {
  ASSERT_EQ(a->Enable(u), M_OK);
  unsigned short s = 0xABCD;
  EXPECT_EQ(a->Get(u, &s), 0);
  // The result is the number of samples, and with 0 the caller's variable stays as it was.
  EXPECT_EQ(s, 0xABCD);
  pushCounting(3);
  bus.clearLogs();
  EXPECT_EQ(a->Get(u, &s), 1);
  EXPECT_EQ(s, 0);
  // Get asks the card device for a single sample even though three are waiting.
  EXPECT_EQ(bus.readAinAsks(), std::vector<int>{1});
}

// Reads beyond 1024 and 2048 samples, across the end of the ring, lose and repeat nothing.
TEST_F(Ain, ReadWrapsTheRingInBlocksOf1024) {
  ASSERT_EQ(a->Enable(u), M_OK);
  pushCounting(5000);
  std::vector<uint16_t> got;
  // The first read moves the ring's positions to 1000. The second has 1048 places to the end but
  // is capped at 1024, reaching 2024. The third asks for the last 24 places and then for 1024 from
  // the start.
  for (const int size : {1000, 1500, 1500, 3000, 3000}) {
    const auto part = read(size);
    EXPECT_LE(part.size(), 2048u);
    got.insert(got.end(), part.begin(), part.end());
  }
  const std::vector<int> asks = bus.readAinAsks();
  // 1000; 1024 (of 1048 to the end); 24 to the end then 1024 from the start; ...
  ASSERT_GE(asks.size(), 4u);
  EXPECT_EQ(asks[0], 1000);
  EXPECT_EQ(asks[1], 1024);
  EXPECT_EQ(asks[2], 24);
  EXPECT_EQ(asks[3], 1024);
  for (const int ask : asks) EXPECT_LE(ask, 1024);
  // The capped requests may leave samples behind after the five reads, so the rest is drained
  // here. The assertion on an empty part keeps the loop from running forever.
  while (bus.pendingSamples() > 0) {
    const auto part = read(3000);
    ASSERT_FALSE(part.empty());
    got.insert(got.end(), part.begin(), part.end());
  }
  ASSERT_EQ(got.size(), 5000u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], uint16_t(i)) << "at " << i;
}

TEST_F(Ain, FirstReadOf3000AsksFor1024) {
  ASSERT_EQ(a->Enable(u), M_OK);
  pushCounting(3000);
  // Read does not repeat until the wanted size is reached, so callers must accept a short count
  // even when more samples are waiting.
  EXPECT_EQ(read(3000).size(), 1024u);
  EXPECT_EQ(bus.readAinAsks(), std::vector<int>{1024});
}

// When the second request of a fill fails, the samples of the first are still delivered.
TEST_F(Ain, FailedSecondRequestKeepsTheFirstSamples) {
  ASSERT_EQ(a->Enable(u), M_OK);
  pushCounting(4000);
  ASSERT_EQ(read(1000).size(), 1000u);
  ASSERT_EQ(read(1500).size(), 1024u);  // the ring's positions now stand at 2024
  // Requests count from 0: the two reads above made numbers 0 and 1, the 24 samples up to the end
  // are number 2, and number 3 follows them.
  bus.failReadAinCall = 3;              // the request from the start of the storage
  std::vector<uint16_t> buf(1500);
  EXPECT_EQ(a->Read(u, 1500, buf.data()), M_ERR_DEVICE_IO) << "a failed request is a failed read";
  std::vector<uint16_t> got;
  while (bus.pendingSamples() > 0) {
    const auto more = read(1500);
    ASSERT_FALSE(more.empty());
    got.insert(got.end(), more.begin(), more.end());
  }
  // 1000 + 1024 = 2024 samples were delivered before the failure. The 24 fetched during the failed
  // read stayed in the ring, so the sequence must go on at 2024 without a gap.
  ASSERT_EQ(got.size(), 4000u - 2024u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], uint16_t(2024 + i)) << "at " << i;
}

TEST_F(Ain, CardDeviceClaimingMoreThanAskedIsRefused) {
  ASSERT_EQ(a->Enable(u), M_OK);
  pushCounting(10);
  bus.overReport = true;
  std::vector<uint16_t> buf(4);
  EXPECT_EQ(a->Read(u, 4, buf.data()), M_ERR_DEVICE_IO);
  unsigned short s = 0;
  EXPECT_EQ(a->Get(u, &s), M_ERR_DEVICE_IO);
  // A refused reply adds nothing to the ring, so the count never covers samples that were not
  // asked for.
  EXPECT_EQ(a->ring.count, 0);
}

TEST_F(Ain, EnableAndDisableDriveAcquisition) {
  ASSERT_EQ(a->SelectChannel(u, 0, 3), M_OK);
  bus.clearLogs();
  ASSERT_EQ(a->Enable(u), M_OK);
  // Enable adds 0x0001 to the 0x8000 the open unit already has; Disable below takes only 0x0001
  // away again.
  EXPECT_EQ(u->sts & 0x8001u, 0x8001u);
  auto wc = writeControls();
  ASSERT_EQ(wc.size(), 1u);
  EXPECT_EQ(wc[0].words, (std::vector<uint32_t>{1, 0, 0x9000, 0}));  // scan and acquisition
  bus.clearLogs();
  EXPECT_EQ(a->Enable(u), M_OK);  // already enabled: nothing changes
  EXPECT_TRUE(writeControls().empty());
  EXPECT_EQ(a->Disable(u), M_OK);
  wc = writeControls();
  ASSERT_EQ(wc.size(), 1u);
  EXPECT_EQ(wc[0].words, (std::vector<uint32_t>{1, 0x1000, 0, 10}));
  EXPECT_EQ(u->sts & 0x8001u, 0x8000u);
  bus.clearLogs();
  // Repeating Disable succeeds without another control request, just as a repeated Enable does.
  EXPECT_EQ(a->Disable(u), M_OK);
  EXPECT_TRUE(writeControls().empty());
}

TEST_F(Ain, TriggerReadsTheTriggerPort) {
  ASSERT_EQ(a->Enable(u), M_OK);
  bus.clearLogs();
  EXPECT_EQ(a->Trigger(u), M_OK);
  const auto log = bus.portLog();
  ASSERT_EQ(log.size(), 1u);
  // One read of the port is the whole trigger; nothing is written.
  EXPECT_FALSE(log[0].write);
  EXPECT_EQ(log[0].port, 0x304u);
}

TEST_F(Ain, StatusBitsAreCopiedOnRefresh) {
  bus.configBits |= 0x1C;  // FIFO not empty, overflow, interrupt pending
  EXPECT_EQ(u->Control(u, M_CONTROL_REFRESH), M_OK);
  // The three configuration bits appear one place higher in the status: 0x1C shifted left by one
  // is 0x38.
  EXPECT_EQ(u->sts & 0x38u, 0x38u);
  bus.configBits &= ~0x1Cu;
  // This time the card is refreshed, not the unit, and the unit's status bits must follow all the
  // same.
  EXPECT_EQ(card_->Control(card_, M_CONTROL_REFRESH), M_OK);
  EXPECT_EQ(u->sts & 0x38u, 0u);
}

}  // namespace
}  // namespace kqtest
