// qel-node against a private kernel host and a private NATS server: what it serves, who may
// control a card, and what reaches the stream.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "node_fixture.h"
#include "subjects.h"

using nlohmann::json;

namespace {

using Node = NodeFixture;

// The question goes to the node's own subject, not to a card's, and a viewer may ask it. The sizes
// are asserted before the elements are read, because indexing a const json out of range is
// undefined. An empty holder means that nobody controls the card.
TEST_F(Node, InfoListsItsCards) {
  auto viewer = connect("viewer");
  ASSERT_TRUE(viewer);
  const json info = request(*viewer, "qel.v1.labpc1.info", json::object());
  ASSERT_FALSE(info.is_null());
  EXPECT_EQ(info["node"], "labpc1");
  EXPECT_EQ(info["v"], QEL_NET_VERSION);
  ASSERT_EQ(info["cards"].size(), 1u);
  EXPECT_EQ(info["cards"][0]["card"], 1);
  EXPECT_EQ(info["cards"][0]["port"], 0x300);
  EXPECT_EQ(info["cards"][0]["irq"], 5);
  EXPECT_EQ(info["cards"][0]["channels"], 16);
  EXPECT_EQ(info["cards"][0]["holder"], "");
}

TEST_F(Node, OneControllerAtATime) {
  // Both links log in as the same user, so only the client name and the token tell the two
  // controllers apart. The refusal names the client given with "take", not the login.
  auto a = connect("operator");
  auto b = connect("operator");
  ASSERT_TRUE(a && b);
  const json took = ctl(*a, {{"op", "take"}, {"client", "alice"}});
  ASSERT_EQ(took["status"], 0) << took.dump();
  const json refused = ctl(*b, {{"op", "take"}, {"client", "bob"}});
  EXPECT_EQ(refused["status"], -107);
  EXPECT_EQ(refused["text"], "card 1 on labpc1 is held by alice");
  // Without the controller's token a request is not the controller's.
  const json stolen = ctl(*b, {{"op", "start"}, {"token", "guess"}});
  EXPECT_EQ(stolen["status"], -107);
  EXPECT_EQ(ctl(*a, {{"op", "give"}, {"token", took["token"]}})["status"], 0);
  EXPECT_EQ(ctl(*b, {{"op", "take"}, {"client", "bob"}})["status"], 0);
}

// Nothing renews the 300 ms lease after the take. The test waits for the node's log line instead
// of sleeping, so the status is asked for only once the lease has run out. That request needs no
// token.
TEST_F(Node, ALeaseNotRenewedFreesTheCard) {
  auto a = connect("operator");
  ASSERT_TRUE(a);
  ASSERT_EQ(ctl(*a, {{"op", "take"}, {"client", "alice"}, {"lease_ms", 300}})["status"], 0);
  EXPECT_TRUE(node->waitForLog("the lease of alice ran out", 5000)) << node->log();
  EXPECT_EQ(ctl(*a, {{"op", "status"}})["holder"], "");
}

// The card is taken first, so the cases that carry the token are refused for their arguments and
// not with -107 for want of control. Bodies are kept as text and sent without ctl(), which could
// not carry broken JSON and would set "v" in each of them.
TEST_F(Node, BadRequestsGetAClearAnswer) {
  auto a = connect("operator");
  ASSERT_TRUE(a);
  const json took = ctl(*a, {{"op", "take"}, {"client", "alice"}});
  const auto token = took["token"];
  struct Case {
    const char* what;
    std::string body;
    int status;
    const char* text;
  };
  // A null text means that only the status is compared. The limits are tried just past their end:
  // the card has 16 channels, 0 to 15, so a last channel of 16 is one too many, and index 2 would
  // be a third output.
  const Case cases[] = {
      {"not JSON", "{op:", -101, "malformed control request: not JSON"},
      {"no op", "{}", -101, "malformed control request: no \"op\""},
      {"unknown op", json{{"op", "fly"}, {"token", token}}.dump(), -101, "unknown control request: fly"},
      {"gain of a string", json{{"op", "gain"}, {"token", token}, {"gain", "x"}}.dump(), -101,
       "the request needs a number \"gain\""},
      {"gain out of range", json{{"op", "gain"}, {"token", token}, {"gain", 3}}.dump(), -103, nullptr},
      {"channels outside the card", json{{"op", "channels"}, {"token", token}, {"first", 0}, {"last", 16}}.dump(),
       -102, nullptr},
      {"output 3", json{{"op", "output"}, {"token", token}, {"index", 2}, {"volts", 1.0}}.dump(), -101,
       "output index is 0 or 1"},
      {"a major version apart", json{{"op", "status"}, {"v", "2.0"}}.dump(), -101,
       "contract version 2.0 of the client is not that of node labpc1 (1.0)"},
  };
  for (const auto& c : cases) {
    natsMsg* reply = nullptr;
    ASSERT_EQ(natsConnection_Request(&reply, a->nc(), "qel.v1.labpc1.1.ctl", c.body.data(),
                                     static_cast<int>(c.body.size()), 3000),
              NATS_OK)
        << c.what;
    // Frees the reply at the end of each round, also when an expectation fails.
    qelnet::MsgPtr m(reply);
    const json r = json::parse(natsMsg_GetData(reply), natsMsg_GetData(reply) + natsMsg_GetDataLength(reply));
    EXPECT_EQ(r["status"], c.status) << c.what << ": " << r.dump();
    if (c.text != nullptr) {
      EXPECT_EQ(r["text"], c.text) << c.what;
    }
  }
  // A minor version apart works.
  EXPECT_EQ(request(*a, "qel.v1.labpc1.1.ctl", {{"op", "status"}, {"v", "1.7"}, {"extra", 1}})["status"], 0);
}

// The NATS server drops a publish the user has no right to, so the node never sees the request and
// request() returns null once its time is up. A silent node would look the same, hence the second
// check: the link must have noted the server's permissions error for this very subject.
TEST_F(Node, AViewerCannotControl) {
  auto v = connect("viewer");
  ASSERT_TRUE(v);
  const json r = ctl(*v, {{"op", "take"}, {"client", "eve"}});
  EXPECT_TRUE(r.is_null()) << r.dump();
  EXPECT_NE(v->refusedFor("qel.v1.labpc1.1.ctl").find("Permissions Violation"), std::string::npos);
}

TEST_F(Node, RefusesStrangersAndImpostors) {
  // Wrong password.
  auto s = broker.settings("operator");
  // The user stays the operator and only the password is another's, so the login itself must fail.
  s.passwordFile = broker.passwordFile("viewer");
  std::string error;
  EXPECT_FALSE(qelnet::Link::connect(s, error));
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
  // A node's credentials do not serve another node's name.
  auto impostor = startNode("labpc2");
  // startNode() gives every node the same login, which belongs to labpc1. Under another name the
  // process is expected to end by itself with status 1, not to keep running.
  EXPECT_EQ(impostor->wait(15000), 1) << impostor->log();
  EXPECT_NE(impostor->log().find("refuses"), std::string::npos) << impostor->log();
}

// Blocks of one acquisition, in order, from the stream.
struct Blocks {
  // Codes are interleaved by frame: channel c of frame f is at f * channels + c. With 4 channels,
  // channel 2 of frame 10 is codes[42].
  std::vector<int16_t> codes;
  uint64_t frames = 0;
  // The frame the next block should begin with. Starting at 0, it makes contiguous demand that the
  // first block seen holds frame 0, not merely that later blocks join up.
  uint64_t nextFirst = 0;
  bool contiguous = true;
  bool ended = false;
  int channels = 0;
};

// Reads through a pull consumer without a durable name, beginning at stream sequence fromSeq. It
// stops after the batch that brings wantFrames or the end marker, so it may return more frames
// than asked for. An empty fetch waits up to 500 ms and counts as a round, which bounds a silent
// stream to about 100 s.
Blocks readStream(qelnet::Link& l, uint64_t fromSeq, uint64_t wantFrames) {
  Blocks b;
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = "QEL_labpc1";
  so.Config.DeliverPolicy = js_DeliverByStartSequence;
  so.Config.OptStartSeq = fromSeq;
  so.Config.AckPolicy = js_AckNone;
  // In nanoseconds: the server removes the consumer after 30 s without a pull.
  so.Config.InactiveThreshold = 30LL * 1000000000;
  natsSubscription* sub = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  const natsStatus st = js_PullSubscribe(&sub, l.js(), "qel.v1.labpc1.1.ai", nullptr, nullptr, &so, &jerr);
  EXPECT_EQ(st, NATS_OK) << qelnet::natsText(st) << " " << jerr << " " << l.refusedFor("$JS.API.CONSUMER.CREATE.QEL_labpc1");
  if (st != NATS_OK) return b;
  for (int round = 0; round < 200 && !b.ended && b.frames < wantFrames; ++round) {
    natsMsgList list{};
    if (natsSubscription_Fetch(&list, sub, 64, 500, nullptr) != NATS_OK) continue;
    for (int i = 0; i < list.Count; ++i) {
      natsMsg* m = list.Msgs[i];
      const char* kind = nullptr;
      natsMsgHeader_Get(m, QEL_NET_H_KIND, &kind);
      if (kind != nullptr && std::strcmp(kind, QEL_NET_KIND_END) == 0) {
        b.ended = true;
        continue;
      }
      const char *first = nullptr, *frames = nullptr, *channels = nullptr;
      natsMsgHeader_Get(m, QEL_NET_H_FIRST_FRAME, &first);
      natsMsgHeader_Get(m, QEL_NET_H_FRAMES, &frames);
      natsMsgHeader_Get(m, QEL_NET_H_CHANNELS, &channels);
      // A message without all three headers is not a block of frames and is passed over without
      // touching the counts.
      if (first == nullptr || frames == nullptr || channels == nullptr) continue;
      b.channels = std::atoi(channels);
      // After a block of 500 frames from frame 0, the next must say 500. A gap or a repeat clears
      // the flag for good, while the reading goes on from the new position.
      if (std::strtoull(first, nullptr, 10) != b.nextFirst) b.contiguous = false;
      const uint64_t n = std::strtoull(frames, nullptr, 10);
      // Two bytes for each code: 256 frames of 4 channels make 2048 bytes.
      EXPECT_EQ(static_cast<uint64_t>(natsMsg_GetDataLength(m)), n * b.channels * 2);
      const auto* p = reinterpret_cast<const int16_t*>(natsMsg_GetData(m));
      // Copied out because p points into the message, which is freed with the list below.
      b.codes.insert(b.codes.end(), p, p + n * b.channels);
      b.frames += n;
      b.nextFirst = std::strtoull(first, nullptr, 10) + n;
    }
    natsMsgList_Destroy(&list);
  }
  natsSubscription_Destroy(sub);  // readers may not delete consumers: the server ends it
  return b;
}

TEST_F(Node, AnAcquisitionReachesTheStreamWhole) {
  auto op = connect("operator");
  ASSERT_TRUE(op);
  // The lease of 60 s has to outlast the read below, during which this client sends no control
  // request.
  const json took = ctl(*op, {{"op", "take"}, {"client", "alice"}, {"lease_ms", 60000}});
  const auto t = took["token"];
  ASSERT_EQ(ctl(*op, {{"op", "channels"}, {"token", t}, {"first", 0}, {"last", 3}})["status"], 0);
  // The range of -10 V to 10 V spans 65536 codes, so 2.5 V is 2.5 / 10 x 32768 = 8192.
  ASSERT_EQ(ctl(*op, {{"op", "output"}, {"token", t}, {"index", 0}, {"volts", 2.5}})["code"], 8192);
  const json rate = ctl(*op, {{"op", "rate"}, {"token", t}, {"hz", 10000}});
  ASSERT_EQ(rate["status"], 0);
  EXPECT_EQ(rate["actual_hz"], 10000.0);
  const json started = ctl(*op, {{"op", "start"}, {"token", t}});
  ASSERT_EQ(started["status"], 0) << started.dump();
  EXPECT_EQ(started["meta"]["channels"], 4);
  EXPECT_EQ(started["meta"]["rate_hz"], 10000.0);
  // The stream sequence to read from. With it a viewer that connects after the start still gets
  // frame 0.
  const uint64_t metaSeq = started["meta_seq"];
  // A viewer follows the same acquisition from its start while the controller renews.
  auto viewer = connect("viewer");
  ASSERT_TRUE(viewer);
  const Blocks b = readStream(*viewer, metaSeq, 5000);
  EXPECT_EQ(ctl(*op, {{"op", "stop"}, {"token", t}})["status"], 0);
  ASSERT_GE(b.frames, 5000u);
  EXPECT_TRUE(b.contiguous);
  EXPECT_EQ(b.channels, 4);
  // Channel 0 reads output 1 (2.5 V), channel 2 its DC level of 2 x 1250 - 10000 mV.
  for (uint64_t f = 0; f < b.frames; f += 997) {
    // The mask clears the three lowest bits, so codes 8192 to 8199 pass. On channel 2, -7500 mV
    // gives -7.5 / 10 x 32768 = -24576.
    EXPECT_EQ(b.codes[f * 4 + 0] & ~7, 8192) << f;
    EXPECT_EQ(b.codes[f * 4 + 2] & ~7, -24576) << f;
  }
  const json st = ctl(*op, {{"op", "status"}});
  EXPECT_EQ(st["lost"], 0);
  // The node may have counted more frames than the viewer took before the stop, so this is a lower
  // bound.
  EXPECT_GE(st["frames"].get<uint64_t>(), b.frames);
}

}  // namespace

namespace {

// Off loopback the link is TLS: a client that trusts another CA than the server's is refused.
TEST(NodeTls, AClientTrustingAnotherCaIsRefused) {
  qeltest::NatsBroker broker("labpc1", true);
  ASSERT_TRUE(broker.ready()) << broker.error();
  std::string error;
  // The right CA is tried first: it shows that the server and the login work, so the failure below
  // can only come from the changed CA file.
  auto good = qelnet::Link::connect(broker.settings("viewer"), error);
  EXPECT_TRUE(good) << error;
  auto s = broker.settings("viewer");
  s.caFile = broker.otherCaFile();
  auto bad = qelnet::Link::connect(s, error);
  EXPECT_FALSE(bad);
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
  // Plain nats:// to a TLS-only server gets nowhere either.
  s = broker.settings("viewer");
  s.url = "nats://" + broker.url().substr(6);
  s.caFile.clear();
  EXPECT_FALSE(qelnet::Link::connect(s, error));
}

}  // namespace
