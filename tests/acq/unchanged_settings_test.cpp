// The acquisition layer over the card module's in-process fake bus: a setting that repeats
// what the card already has sends no request, a changed one still reaches the card; start and
// stop never write the card's control register with the value it already holds.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dev_card_registers.h"
#include "fake_bus.h"
#include "qelacq.h"

namespace {

using kqtest::FakeBus;

class UnchangedSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.reset();
    ASSERT_EQ(qelAcqOpen(1, 0x300, 0, &acq_), 0);
    bus.clearLogs();
  }
  void TearDown() override { qelAcqClose(acq_); }

  // Requests the card module sent for one call.
  template <typename Call>
  size_t requestsOf(Call call, int expectStatus = 0) {
    bus.clearLogs();
    EXPECT_EQ(call(), expectStatus);
    return bus.requests().size();
  }

  FakeBus& bus = FakeBus::instance();
  QelAcq* acq_ = nullptr;
};

TEST_F(UnchangedSettings, RepeatedSettingsSendNothingAndChangesStillReachTheCard) {
  struct Step {
    const char* what;
    int (*call)(QelAcq*);
    bool sends;
  };
  const Step steps[] = {
      {"channels as opened", [](QelAcq* a) { return qelAcqSetChannels(a, 0, 0); }, false},
      {"gain as opened", [](QelAcq* a) { return qelAcqSetGain(a, 1); }, false},
      {"new channels", [](QelAcq* a) { return qelAcqSetChannels(a, 2, 5); }, true},
      {"same channels", [](QelAcq* a) { return qelAcqSetChannels(a, 2, 5); }, false},
      {"same first, new last", [](QelAcq* a) { return qelAcqSetChannels(a, 2, 6); }, true},
      {"new gain", [](QelAcq* a) { return qelAcqSetGain(a, 4); }, true},
      {"same gain", [](QelAcq* a) { return qelAcqSetGain(a, 4); }, false},
      {"a rate", [](QelAcq* a) { return qelAcqSetRate(a, 5000.0, nullptr); }, false},
  };
  for (const auto& s : steps) {
    const size_t n = requestsOf([&] { return s.call(acq_); });
    if (s.sends)
      EXPECT_GT(n, 0u) << s.what;
    else
      EXPECT_EQ(n, 0u) << s.what;
  }
  QelAcqInfo info{};
  ASSERT_EQ(qelAcqGetInfo(acq_, &info), 0);
  EXPECT_EQ(info.firstChannel, 2);
  EXPECT_EQ(info.lastChannel, 6);
  EXPECT_EQ(info.channels, 5);
  EXPECT_EQ(info.gain, 4);
}

TEST_F(UnchangedSettings, RefusedSettingsAreRefusedAsBeforeWithoutARequest) {
  EXPECT_EQ(requestsOf([&] { return qelAcqSetChannels(acq_, 0, 16); }, QEL_ACQ_E_CHANNELS), 0u);
  EXPECT_EQ(requestsOf([&] { return qelAcqSetGain(acq_, 3); }, QEL_ACQ_E_GAIN), 0u);
  ASSERT_EQ(qelAcqStart(acq_), 0);
  EXPECT_EQ(requestsOf([&] { return qelAcqSetChannels(acq_, 0, 0); }, QEL_ACQ_E_RUNNING), 0u);
  EXPECT_EQ(requestsOf([&] { return qelAcqSetGain(acq_, 1); }, QEL_ACQ_E_RUNNING), 0u);
  EXPECT_EQ(qelAcqStop(acq_), 0);
}

// Values the card's control register took from the requests since the last clear, and how
// many of those writes left it as it was.
struct ControlWrites {
  std::vector<uint32_t> values;
  int repeats = 0;
};

ControlWrites controlWrites(const FakeBus& bus, uint32_t before) {
  ControlWrites w;
  uint32_t now = before;
  const auto take = [&](uint32_t v) {
    if (v == now) ++w.repeats;
    now = v;
    w.values.push_back(v);
  };
  for (const auto& r : bus.requests()) {
    if (r.code == kqtest::kPortOutWord && r.words.size() >= 3 && r.words[0] == 0x300 + M_KQ_REG_CONTROL)
      take(r.words[2]);
    else if (r.code == kqtest::kCdWriteControl && r.words.size() >= 3)
      take(r.words[2]);
  }
  return w;
}

TEST_F(UnchangedSettings, StartAndStopWriteOnlyControlValuesThatChangeTheCard) {
  struct Case {
    const char* what;
    double rateHz;
    uint32_t running;  // pacing and acquisition bits of the control register while running
  };
  const Case cases[] = {{"clock", 100000.0, M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING},
                        {"software", 10.0, M_KQ_CTL_ACQ_ON}};
  for (const auto& c : cases) {
    ASSERT_EQ(qelAcqSetRate(acq_, c.rateHz, nullptr), 0) << c.what;
    const uint32_t idle = bus.ctl();
    bus.clearLogs();
    ASSERT_EQ(qelAcqStart(acq_), 0) << c.what;
    const ControlWrites start = controlWrites(bus, idle);
    EXPECT_EQ(start.repeats, 0) << c.what;
    EXPECT_EQ(bus.ctl() & (M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING), c.running) << c.what;
    const uint32_t running = bus.ctl();
    bus.clearLogs();
    ASSERT_EQ(qelAcqStop(acq_), 0) << c.what;
    const ControlWrites stop = controlWrites(bus, running);
    EXPECT_EQ(stop.repeats, 0) << c.what;
    EXPECT_EQ(bus.ctl() & (M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING | M_KQ_CTL_PERIOD_MASK), 0u) << c.what;
  }
}

}  // namespace
