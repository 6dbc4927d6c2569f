// A card of a node through the client side of the network path: the same calls and results as a
// local card, one controller at a time, readers that follow without control.
#include <memory>
#include <thread>
#include <vector>

#include "node_fixture.h"
#include "remote_card.h"
#include "child_process.h"
#include "scoped_env.h"

#include <fstream>

namespace {

class Remote : public NodeFixture {
 protected:
  // The environment's credentials of role, for the clients this test makes.
  void as(const std::string& role) {
    env_.clear();
    env_.push_back(std::make_unique<qeltest::ScopedEnv>("QEL_NATS_USER", broker.user(role)));
    env_.push_back(std::make_unique<qeltest::ScopedEnv>("QEL_NATS_PASSWORD_FILE", broker.passwordFile(role)));
  }
  std::string uri(const std::string& query = "") const {
    return "nats://" + broker.url().substr(7) + "/labpc1/1" + query;
  }
  std::vector<std::unique_ptr<qeltest::ScopedEnv>> env_;
};

// Reads n frames of c's running acquisition: codes, and whether they came without a gap.
std::vector<uint16_t> readFrames(qelnet::RemoteCard& c, int channels, uint64_t n, uint64_t& lost) {
  std::vector<uint16_t> out(n * channels);
  uint64_t got = 0;
  lost = 0;
  for (int round = 0; round < 2000 && got < n; ++round) {
    QelAcqRead r{};
    const int k = c.read(out.data() + got * channels, nullptr, static_cast<uint32_t>(n - got), 1000, r);
    if (k < 0) {
      ADD_FAILURE() << "read: " << k << " " << c.why();
      break;
    }
    if (k > 0) {
      EXPECT_EQ(r.firstFrame, got + lost + r.lostBefore);
    }
    lost += r.lostBefore;
    got += static_cast<uint64_t>(k);
  }
  out.resize(got * channels);
  return out;
}

TEST_F(Remote, ReadsLikeALocalCard) {
  as("operator");
  std::unique_ptr<qelnet::RemoteCard> c;
  std::string why;
  ASSERT_EQ(qelnet::RemoteCard::open(uri(), c, why), 0) << why;
  ASSERT_EQ(c->setChannels(0, 2), 0) << c->why();
  double actual = 0;
  ASSERT_EQ(c->setRate(20000, &actual), 0) << c->why();
  EXPECT_EQ(actual, 20000.0);
  ASSERT_EQ(c->setOutput(0, 0x2000), 0) << c->why();
  int low = 0, high = 0;
  ASSERT_EQ(c->outputRange(0, low, high), 0) << c->why();
  EXPECT_EQ(low, -10000);
  EXPECT_EQ(high, 10000);
  ASSERT_EQ(c->start(), 0) << c->why();
  QelAcqInfo i{};
  c->info(i);
  EXPECT_EQ(i.channels, 3);
  EXPECT_EQ(i.rate.rateHz, 20000.0);
  EXPECT_EQ(i.running, 1);
  EXPECT_GT(i.voltsPerCode, 0);
  uint64_t lost = 0;
  const auto codes = readFrames(*c, 3, 40000, lost);
  EXPECT_EQ(c->stop(), 0);
  ASSERT_EQ(codes.size(), 40000u * 3);
  EXPECT_EQ(lost, 0u);
  for (size_t f = 0; f < 40000; f += 1013) {
    EXPECT_EQ(codes[f * 3] & 0xFFF8, 0x2000) << f;             // output 1 in loopback
    EXPECT_EQ(codes[f * 3 + 2] & 0xFFF8, 0xA000) << f;         // channel 2: -7.5 V
  }
  QelAcqStats st{};
  c->stats(st);
  EXPECT_EQ(st.framesDelivered, 40000u);
  EXPECT_EQ(st.framesLost, 0u);
}

TEST_F(Remote, OneControllerAndAFollower) {
  as("operator");
  std::unique_ptr<qelnet::RemoteCard> controller, second;
  std::string why;
  ASSERT_EQ(qelnet::RemoteCard::open(uri(), controller, why), 0) << why;
  EXPECT_EQ(qelnet::RemoteCard::open(uri(), second, why), -107);
  EXPECT_NE(why.find("card 1 on labpc1 is held by qel client"), std::string::npos) << why;
  ASSERT_EQ(controller->setChannels(0, 1), 0);
  ASSERT_EQ(controller->setRate(10000, nullptr), 0);
  ASSERT_EQ(controller->start(), 0) << controller->why();

  as("viewer");
  std::unique_ptr<qelnet::RemoteCard> follower;
  ASSERT_EQ(qelnet::RemoteCard::open(uri("?follow"), follower, why), 0) << why;
  EXPECT_EQ(follower->setOutput(0, 1), -107);
  EXPECT_EQ(follower->setRate(1000, nullptr), -107);
  uint64_t lostC = 0, lostF = 0;
  std::vector<uint16_t> mine, theirs;
  std::thread t([&] { theirs = readFrames(*follower, 2, 20000, lostF); });
  mine = readFrames(*controller, 2, 20000, lostC);
  t.join();
  EXPECT_EQ(lostC, 0u);
  EXPECT_EQ(lostF, 0u);
  EXPECT_EQ(mine, theirs);  // both from frame 0 of the same acquisition
  // The follower hears the end of the acquisition.
  ASSERT_EQ(controller->stop(), 0);
  std::vector<uint16_t> rest(2 * 100000);
  int s = 0;
  for (int i = 0; i < 200 && s >= 0; ++i) {
    QelAcqRead r{};
    s = follower->read(rest.data(), nullptr, 100000, 500, r);
  }
  EXPECT_EQ(s, -106);
}

TEST_F(Remote, AViewerIsToldItMayNotControl) {
  as("viewer");
  std::unique_ptr<qelnet::RemoteCard> c;
  std::string why;
  EXPECT_EQ(qelnet::RemoteCard::open(uri(), c, why), -107);
  EXPECT_EQ(why, "not allowed to control card 1 on labpc1 (the server refused: a viewer's credentials?)");
}

TEST_F(Remote, UnknownNodesAndCardsAreNamed) {
  as("operator");
  std::unique_ptr<qelnet::RemoteCard> c;
  std::string why;
  EXPECT_EQ(qelnet::RemoteCard::open("nats://" + broker.url().substr(7) + "/labpc9/1", c, why), -108);
  EXPECT_EQ(why, "no node labpc9 answers on " + broker.url());
  EXPECT_EQ(qelnet::RemoteCard::open("nats://" + broker.url().substr(7) + "/labpc1/2", c, why), -108);
  EXPECT_EQ(why, "node labpc1 has no card 2 (it serves card 1)");
}

}  // namespace

namespace {

// The recorder with a card of the network: the same file as from a local card.
TEST_F(Remote, TheRecorderRecordsARemoteCard) {
  auto env = host.env();
  env["QEL_NATS_USER"] = broker.user("operator");
  env["QEL_NATS_PASSWORD_FILE"] = broker.passwordFile("operator");
  const std::string out = broker.dir() + "/run.csv";
  const auto r = qeltest::runPiped({qeltest::programPath("qel-record"), "--card", uri(), "-c", "0-3", "-r", "10000",
                                    "-n", "20000", "-o", out, "-q"},
                                   "", env, qeltest::Millis(60000));
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream in(out);
  std::string line, header;
  uint64_t rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header.empty()) {
      header = line;
      continue;
    }
    ++rows;
  }
  EXPECT_EQ(header.rfind("time_s,ai0_V,ai1_V,ai2_V,ai3_V", 0), 0u) << header;
  EXPECT_EQ(rows, 20000u);
  // The card is free again once the recorder ends.
  auto op = connect("operator");
  ASSERT_TRUE(op);
  EXPECT_EQ(request(*op, "qel.v1.labpc1.info", json::object())["cards"][0]["holder"], "");
}

TEST_F(Remote, TheRecorderNamesWhyItCannotOpen) {
  auto env = host.env();
  env["QEL_NATS_USER"] = broker.user("viewer");
  env["QEL_NATS_PASSWORD_FILE"] = broker.passwordFile("viewer");
  const auto r = qeltest::runPiped({qeltest::programPath("qel-record"), "--card", uri(), "-n", "10", "-o",
                                    broker.dir() + "/x.csv"},
                                   "", env, qeltest::Millis(30000));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open " + uri() + ": not allowed to control card 1 on labpc1"), std::string::npos)
      << r.err;
}

}  // namespace

namespace {

// A reader that comes late for frames the node's stream no longer keeps is told which they were.
TEST_F(Remote, AFollowerIsToldWhatTheStreamDropped) {
  node->stop();
  node = startNode("labpc1", {"--stream-bytes", "1048576"});
  ASSERT_TRUE(node->waitForLog("serves", 10000)) << node->log();
  as("operator");
  std::unique_ptr<qelnet::RemoteCard> controller;
  std::string why;
  ASSERT_EQ(qelnet::RemoteCard::open(uri(), controller, why), 0) << why;
  ASSERT_EQ(controller->setChannels(0, 15), 0);
  ASSERT_EQ(controller->setRate(100000, nullptr), 0);
  ASSERT_EQ(controller->start(), 0) << controller->why();
  // 3.2 MB/s into a stream of 1 MiB: after a second its start is long gone. (A slow build
  // may lose frames of the card meanwhile; that is not what this test is about.)
  uint64_t lost = 0;
  readFrames(*controller, 16, 100000, lost);
  as("viewer");
  std::unique_ptr<qelnet::RemoteCard> late;
  ASSERT_EQ(qelnet::RemoteCard::open(uri("?follow"), late, why), 0) << why;
  std::vector<uint16_t> codes(16 * 1000);
  QelAcqRead r{};
  ASSERT_GT(late->read(codes.data(), nullptr, 1000, 3000, r), 0) << late->why();
  EXPECT_GT(r.lostBefore, 0u);
  EXPECT_EQ(r.firstFrame, r.lostBefore);
  QelAcqGap g{};
  ASSERT_EQ(late->gap(0, g), 0);
  EXPECT_EQ(g.frame, 0u);
  EXPECT_EQ(g.length, r.lostBefore);
  EXPECT_EQ(g.cause, QEL_ACQ_GAP_STREAM);
  EXPECT_EQ(controller->stop(), 0);
}

}  // namespace
