// The acquisition layer over the card module's in-process fake bus: a setting that repeats
// what the card already has sends no request, a changed one still reaches the card.
#include <gtest/gtest.h>

#include <cstddef>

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

}  // namespace
