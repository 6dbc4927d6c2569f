// net_rig: a private NATS server and a qel-node "labpc1" on the kernel host of QEL_KERNEL_DIR,
// for tests in other languages. Prints one JSON line (the server's URL and the users' password
// files), serves until its standard input ends, then stops both by their pids.
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "background_process.h"
#include "host_launcher.h"
#include "nats_broker.h"

int main() {
  qeltest::NatsBroker broker;
  if (!broker.ready()) {
    std::fprintf(stderr, "net_rig: %s\n", broker.error().c_str());
    return 1;
  }
  std::map<std::string, std::string> env;
  qeltest::BackgroundProcess node({qeltest::programPath("qel-node"), "--server", broker.url(), "--name", "labpc1",
                                   "--user", broker.user("node"), "--password-file", broker.passwordFile("node")},
                                  env, broker.dir() + "/node.log");
  if (!node.waitForLog("serves", 20000)) {
    std::fprintf(stderr, "net_rig: qel-node did not start: %s\n", node.log().c_str());
    return 1;
  }
  nlohmann::json out{{"url", broker.url()}, {"node", "labpc1"}};
  for (const char* role : {"operator", "viewer"})
    out[role] = {{"user", broker.user(role)}, {"password_file", broker.passwordFile(role)}};
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  node.stop();
  return 0;
}
