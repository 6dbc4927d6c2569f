// node_fixture.h - a test's own kernel host, NATS server and qel-node "labpc1" serving card 1,
// with helpers to connect in a role and make requests.
#ifndef QEL_TEST_NODE_FIXTURE_H
#define QEL_TEST_NODE_FIXTURE_H

#include <gtest/gtest.h>
#include <nats/nats.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "background_process.h"
#include "host_launcher.h"
#include "link.h"
#include "nats_broker.h"
#include "subjects.h"

namespace {

using nlohmann::json;

// Gives each test a running kernel host, NATS server and node, and the means to talk to that node.
// GoogleTest builds a new fixture object for every test, so host and broker are constructed first,
// and SetUp() checks both before it starts the node with their environment and URL. A test then
// calls connect() for a link in some role and passes that link to request(), or to ctl() for the
// control subject of card 1.
class NodeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.ready()) << host.error();
    ASSERT_TRUE(broker.ready()) << broker.error();
    node = startNode("labpc1");
    ASSERT_TRUE(node->waitForLog("serves", 10000)) << node->log();
  }

  std::unique_ptr<qeltest::BackgroundProcess> startNode(const std::string& name,
                                                        std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {qeltest::programPath("qel-node"), "--server", broker.url(), "--name", name,
                                     "--user", broker.user("node"), "--password-file", broker.passwordFile("node"),
                                     "--lease-ms", "1000"};
    // Extra arguments follow the fixed ones, so a test can add options without repeating the
    // login.
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto env = host.env();
    return std::make_unique<qeltest::BackgroundProcess>(argv, env, broker.dir() + "/node-" + name + ".log");
  }

  std::unique_ptr<qelnet::Link> connect(const std::string& role) {
    std::string error;
    auto l = qelnet::Link::connect(broker.settings(role), error);
    // EXPECT rather than ASSERT, since a fatal assertion cannot stand in a function that returns a
    // value. The caller gets a null link after a failure and has to check it.
    EXPECT_TRUE(l) << error;
    return l;
  }

  // A request and its JSON answer; a null json when nobody answered in time.
  static json request(qelnet::Link& l, const std::string& subject, const json& body, int timeoutMs = 3000) {
    natsMsg* reply = nullptr;
    const std::string text = body.dump();
    if (natsConnection_Request(&reply, l.nc(), subject.c_str(), text.data(), static_cast<int>(text.size()),
                               timeoutMs) != NATS_OK)
      return nullptr;
    // Owns the reply until the parsed copy is made. The payload is parsed by its length, and one
    // that is not JSON throws.
    qelnet::MsgPtr m(reply);
    return json::parse(natsMsg_GetData(reply), natsMsg_GetData(reply) + natsMsg_GetDataLength(reply));
  }
  static json ctl(qelnet::Link& l, json body) {
    // Overwrites any "v" in the body, so a test of another contract version has to call request()
    // itself.
    body["v"] = QEL_NET_VERSION;
    return request(l, "qel.v1.labpc1.1.ctl", body);
  }

  // Destroyed in reverse order: the node goes before the server and the host it uses.
  qeltest::HostLauncher host;
  qeltest::NatsBroker broker;
  std::unique_ptr<qeltest::BackgroundProcess> node;
};

}  // namespace

#endif
