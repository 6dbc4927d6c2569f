// The acquisition layer's backends without a card: the local card's URI, the lookup of a URI
// in a table, and the calls on a handle reaching the backend that opened it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"
#include "session.h"

namespace {

// Checks the parts of the acquisition layer that need no card: parsing a local target, choosing a
// backend by the URI's scheme, and passing calls on a handle to the backend that opened it. For
// the last, a fake backend appends a line to the shared list calls for the operations the test
// uses, naming the device by its target, and returns values the test can recognise. The test then
// compares the whole list, so a missing, extra or misplaced call fails.
struct TargetCase {
  const char* target;
  int card;
  uint32_t port;
  int irq;
};

TEST(AcqLocalUri, ATargetNamesCardPortAndLineWithDefaultsForTheRest) {
  const TargetCase cases[] = {
      {"", 1, 0x300, 0},
      {"2", 2, 0x300, 0},
      {"16@310", 16, 0x310, 0},
      {"3@0x3f0", 3, 0x3F0, 0},
      {"3@0X3F0/5", 3, 0x3F0, 5},
      {"1@300/0", 1, 0x300, 0},
  };
  for (const auto& c : cases) {
    qelacq::LocalTarget t{};
    ASSERT_EQ(qelacq::parseLocalTarget(c.target, t), 0) << c.target;
    EXPECT_EQ(t.card, c.card) << c.target;
    EXPECT_EQ(t.port, c.port) << c.target;
    EXPECT_EQ(t.irq, c.irq) << c.target;
  }
}

TEST(AcqLocalUri, MalformedTargetsAreRefused) {
  // Each number must be complete and followed by nothing unexpected; signs and leading blanks are
  // refused, and a line needs a port before it. The long numbers exceed 32 bits and must not be
  // cut down: 1ffffffff would otherwise turn into ffffffff.
  const char* bad[] = {"x",      "1x",      " 1",       "-1",     "1@",     "@300",  "1@0x",
                       "1@zz",   "1@300/",  "1@300/x",  "1/5",    "1@300/5/", "1@-300", "1@300/-1",
                       "99999999999", "1@1ffffffff", "1@300/99999999999"};
  for (const char* target : bad) {
    qelacq::LocalTarget t{};
    EXPECT_EQ(qelacq::parseLocalTarget(target, t), QEL_ACQ_E_ARGUMENT) << target;
  }
}

// A backend that records the calls it gets, for the dispatch tests.
std::vector<std::string> calls;

// Keeps the target it was opened with, so that each recorded call tells which device it reached.
struct FakeDevice : QelAcqDevice {
  std::string target;
};

// The unchecked cast is valid because the devices handed to these operations were created by the
// open below.
FakeDevice* fake(QelAcqDevice* d) { return static_cast<FakeDevice*>(d); }
const FakeDevice* fake(const QelAcqDevice* d) { return static_cast<const FakeDevice*>(d); }

// Differs from the gain of 4 that the dispatch test sets, which shows that the reported gain comes
// from the backend's getInfo.
constexpr int kFakeGain = 2;
// What open returns for the target "refuse"; openWith must hand it on unchanged.
constexpr int kRefusedTarget = -77;

// The lambdas capture nothing, as they must to become plain function pointers; what they share is
// the list at namespace scope.
const QelAcqBackendOps kFakeOps = {
    .open = [](const char* target, QelAcqDevice** dev_) {
      calls.push_back(std::string("open ") + target);
      // Refuses after recording the call but before creating a device, so there is nothing to
      // close.
      if (std::string(target) == "refuse") return kRefusedTarget;
      auto* d = new FakeDevice;
      d->target = target;
      *dev_ = d;
      return 0;
    },
    .close = [](QelAcqDevice* d) {
      // Recorded before the delete, because the entry reads the target from the device.
      calls.push_back("close " + fake(d)->target);
      delete fake(d);
      return 0;
    },
    .setChannels = [](QelAcqDevice* d, int first, int last) {
      calls.push_back("channels " + fake(d)->target + " " + std::to_string(first) + " " + std::to_string(last));
      return 0;
    },
    .setGain = [](QelAcqDevice* d, int gain) {
      calls.push_back("gain " + fake(d)->target + " " + std::to_string(gain));
      return 0;
    },
    .setRate = [](QelAcqDevice* d, double hz, double* actual_) {
      calls.push_back("rate " + fake(d)->target + " " + std::to_string(static_cast<int>(hz)));
      // Half the requested rate, so that the caller can tell the actual rate from its own: 500 Hz
      // comes back as 250 Hz.
      if (actual_ != nullptr) *actual_ = hz / 2;
      return 0;
    },
    .getInfo = [](const QelAcqDevice* d, QelAcqInfo* info_) {
      calls.push_back("info " + fake(d)->target);
      *info_ = QelAcqInfo{};
      info_->gain = kFakeGain;
      info_->rangeLowMv = -10000;
      info_->rangeHighMv = 10000;
      return 0;
    },
    .start = [](QelAcqDevice* d) {
      calls.push_back("start " + fake(d)->target);
      return 0;
    },
    .stop = [](QelAcqDevice* d) {
      calls.push_back("stop " + fake(d)->target);
      return 0;
    },
    .read = [](QelAcqDevice* d, uint16_t* codes, double*, uint32_t maxFrames, int timeoutMs,
               QelAcqRead* r_) {
      calls.push_back("read " + fake(d)->target + " " + std::to_string(maxFrames) + " " +
                      std::to_string(timeoutMs));
      codes[0] = 0x1230;
      // Frame 7 cannot be confused with the zeroed result the test passes in.
      if (r_ != nullptr) *r_ = QelAcqRead{7, 1, 0, 0.0};
      return 1;
    },
    .getStats = [](const QelAcqDevice* d, QelAcqStats* s_) {
      calls.push_back("stats " + fake(d)->target);
      *s_ = QelAcqStats{};
      return 0;
    },
    .getGap = [](const QelAcqDevice* d, uint64_t index, QelAcqGap*) {
      calls.push_back("gap " + fake(d)->target + " " + std::to_string(index));
      return QEL_ACQ_E_ARGUMENT;
    },
    .kitCard = nullptr,
    .setOutput = [](QelAcqDevice* d, int index, uint16_t code) {
      calls.push_back("output " + fake(d)->target + " " + std::to_string(index) + " " + std::to_string(code));
      return 0;
    },
    .outputRange = [](QelAcqDevice*, int, int*, int*) { return QEL_ACQ_E_ARGUMENT; },
    .setInterrupt = [](QelAcqDevice*, int) { return 0; },
    .waitInterrupt = [](QelAcqDevice*, int, unsigned*) { return 0; },
};

// The colon belongs to the prefix, and so "ne:x" and "nets:x" match no row. Both rows share the
// same operations; the lookup tests tell them apart by address.
const QelAcqBackend kFirst = {"first", "first:", &kFakeOps};
const QelAcqBackend kNet = {"net", "net:", &kFakeOps};
// The order matters: a URI without a scheme goes to the first row.
const QelAcqBackend* const kTable[] = {&kFirst, &kNet};

struct LookupCase {
  const char* uri;
  const QelAcqBackend* backend;  // null: refused with status
  const char* target;
  int status;
};

TEST(AcqBackends, AUriSelectsItsRowAndHandsItTheRest) {
  const LookupCase cases[] = {
      {"first:1@300", &kFirst, "1@300", 0},
      {"net://host:4222/card/1", &kNet, "//host:4222/card/1", 0},
      {"NET://host", &kNet, "//host", 0},  // schemes are compared without regard to case
      {"net:", &kNet, "", 0},
      {"2@310/5", &kFirst, "2@310/5", 0},  // no scheme: the first row, whole
      {"", &kFirst, "", 0},
      {"other://host", nullptr, nullptr, QEL_ACQ_E_BACKEND},
      {"ne:x", nullptr, nullptr, QEL_ACQ_E_BACKEND},
      {"nets:x", nullptr, nullptr, QEL_ACQ_E_BACKEND},
      {nullptr, nullptr, nullptr, QEL_ACQ_E_ARGUMENT},
  };
  for (const auto& c : cases) {
    const QelAcqBackend* b = nullptr;
    const char* target = nullptr;
    // Building a std::string from a null pointer is undefined, so the null case gets a label of
    // its own.
    const std::string label = c.uri == nullptr ? "(null)" : c.uri;
    ASSERT_EQ(qelacq::findBackend(kTable, c.uri, &b, &target), c.status) << label;
    EXPECT_EQ(b, c.backend) << label;
    if (c.target != nullptr) {
      EXPECT_STREQ(target, c.target) << label;
    }
  }
}

TEST(AcqBackends, TheBuiltInTableServesLocalUrisAndRefusesUnknownSchemes) {
  const QelAcqBackend* b = nullptr;
  const char* target = nullptr;
  for (const char* uri : {"local:1@300/5", "LOCAL:", "1@300"}) {
    ASSERT_EQ(qelacq::findBackend(qelacq::builtinBackends(), uri, &b, &target), 0) << uri;
    EXPECT_EQ(b, &qelacq::kLocalBackend) << uri;
  }
  QelAcq* a = nullptr;
  EXPECT_EQ(qelAcqOpenUri("nosuch://host/1", &a), QEL_ACQ_E_BACKEND);
  EXPECT_EQ(a, nullptr);
  EXPECT_STREQ(qelAcqStatusText(QEL_ACQ_E_BACKEND), "no backend for the URI's scheme");
  EXPECT_EQ(qelAcqOpenUri(nullptr, &a), QEL_ACQ_E_ARGUMENT);
  EXPECT_EQ(qelAcqOpenUri("local:x", &a), QEL_ACQ_E_ARGUMENT);  // refused before any kit call
  EXPECT_EQ(qelAcqOpenUri("local:17", &a), QEL_ACQ_E_ARGUMENT);
  EXPECT_EQ(a, nullptr);
}

TEST(AcqBackends, CallsOnAHandleReachTheBackendThatOpenedIt) {
  // The list is shared by the whole program, so entries from an earlier run would upset the
  // comparison at the end.
  calls.clear();
  QelAcq* a = nullptr;
  EXPECT_EQ(qelacq::openWith(kTable, "net:refuse", &a), kRefusedTarget);
  EXPECT_EQ(a, nullptr);
  ASSERT_EQ(qelacq::openWith(kTable, "net:b", &a), 0);
  ASSERT_NE(a, nullptr);
  double hz = 0;
  uint16_t codes[4] = {};
  double volts[1] = {};
  QelAcqRead r{};
  QelAcqStats s{};
  QelAcqGap g{};
  QelAcqInfo info{};
  EXPECT_EQ(qelAcqSetChannels(a, 1, 3), 0);
  EXPECT_EQ(qelAcqSetGain(a, 4), 0);
  EXPECT_EQ(qelAcqSetRate(a, 500.0, &hz), 0);
  EXPECT_EQ(hz, 250.0);
  EXPECT_EQ(qelAcqGetInfo(a, &info), 0);
  EXPECT_EQ(info.gain, kFakeGain);
  EXPECT_EQ(qelAcqStart(a), 0);
  EXPECT_EQ(qelAcqRead(a, codes, nullptr, 4, 250, &r), 1);
  EXPECT_EQ(r.firstFrame, 7u);
  EXPECT_EQ(codes[0], 0x1230);
  EXPECT_EQ(qelAcqToVolts(a, codes, volts, 1), 0);
  // The expected volts use the fake's gain of 2 and its range, not the gain of 4 set above, since
  // the conversion asks the backend for them.
  EXPECT_DOUBLE_EQ(volts[0], qelAcqCodeToVolts(0x1230, kFakeGain, -10000, 10000));
  EXPECT_EQ(qelAcqGetStats(a, &s), 0);
  EXPECT_EQ(qelAcqGetGap(a, 3, &g), QEL_ACQ_E_ARGUMENT);
  EXPECT_EQ(qelAcqStop(a), 0);
  EXPECT_EQ(qelAcqKitCard(a), nullptr);  // a backend without the operation has no kit card
  EXPECT_EQ(qelAcqClose(a), 0);
  // The second "info b" comes from qelAcqToVolts. The refused open has no matching close, and
  // qelAcqKitCard leaves no entry because the fake has no such operation.
  const std::vector<std::string> want = {
      "open refuse", "open b",   "channels b 1 3", "gain b 4", "rate b 500",
      "info b",      "start b",  "read b 4 250",   "info b",   "stats b",
      "gap b 3",     "stop b",   "close b"};
  EXPECT_EQ(calls, want);
}

// The buffers are valid, so the null handle alone causes the refusals. Closing null succeeds,
// which the HostCard fixture relies on when a test never opened a card.
TEST(AcqBackends, ANullHandleReachesNoBackend) {
  uint16_t code = 0;
  double v = 0;
  EXPECT_EQ(qelAcqSetChannels(nullptr, 0, 0), QEL_ACQ_E_ARGUMENT);
  EXPECT_EQ(qelAcqStart(nullptr), QEL_ACQ_E_ARGUMENT);
  EXPECT_EQ(qelAcqRead(nullptr, &code, nullptr, 1, 0, nullptr), QEL_ACQ_E_ARGUMENT);
  EXPECT_EQ(qelAcqToVolts(nullptr, &code, &v, 1), QEL_ACQ_E_ARGUMENT);
  EXPECT_EQ(qelAcqKitCard(nullptr), nullptr);
  EXPECT_EQ(qelAcqClose(nullptr), 0);
}

}  // namespace
