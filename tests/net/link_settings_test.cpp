// The checks a link passes before it may connect: never anonymous, never plaintext off
// loopback unless allowed, secrets closed to others.
#include "link_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "private_dir.h"

namespace {

std::string secret(const qeltest::PrivateDir& d, const char* name, mode_t mode) {
  const std::string p = d.path() + "/" + name;
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(write(fd, "pw\n", 3), 3);
  close(fd);
  chmod(p.c_str(), mode);
  return p;
}

TEST(LinkSettings, RefusesWhatWouldBeAnonymousOrOpen) {
  qeltest::PrivateDir d;
  const std::string ok = secret(d, "ok", 0600);
  const std::string open = secret(d, "open", 0644);
  const std::string group = secret(d, "group", 0640);
  struct Case {
    const char* what;
    qelnet::LinkSettings s;
    const char* refusal;  // part of the text, or nullptr for none
  };
  auto mk = [](std::string url, std::string user = "", std::string password = "", std::string creds = "",
               std::string cert = "") {
    qelnet::LinkSettings s;
    s.url = std::move(url);
    s.user = std::move(user);
    s.passwordFile = std::move(password);
    s.credsFile = std::move(creds);
    s.certFile = std::move(cert);
    return s;
  };
  const Case cases[] = {
      {"no server", mk("", "u", ok, "", ""), "no NATS server"},
      {"not nats", mk("http://127.0.0.1", "u", ok, "", ""), "not a nats:// or tls://"},
      {"no credentials", mk("nats://127.0.0.1:4222", "", "", "", ""), "no credentials"},
      {"user without password file", mk("nats://127.0.0.1:4222", "u", "", "", ""), "no credentials"},
      {"password in url", mk("nats://u:p@127.0.0.1:4222", "u", ok, "", ""), "credentials in the address"},
      {"password file open to others", mk("nats://127.0.0.1:4222", "u", open, "", ""), "open to group or others"},
      {"password file open to group", mk("nats://127.0.0.1:4222", "u", group, "", ""), "open to group or others"},
      {"creds file open to others", mk("nats://127.0.0.1:4222", "", "", open, ""), "open to group or others"},
      {"plaintext off loopback", mk("nats://10.1.2.3:4222", "u", ok, "", ""), "refused off loopback"},
      {"plaintext to a name", mk("nats://broker", "u", ok, "", ""), "refused off loopback"},
      {"tls off loopback", mk("tls://10.1.2.3:4222", "u", ok, "", ""), nullptr},
      {"loopback v4", mk("nats://127.0.0.1:4222", "u", ok, "", ""), nullptr},
      {"loopback v6", mk("nats://[::1]:4222", "u", ok, "", ""), nullptr},
      {"localhost", mk("nats://localhost", "u", ok, "", ""), nullptr},
      {"certificate without key", mk("tls://10.1.2.3", "u", ok, "", "c.pem"), "needs its key"},
  };
  for (const auto& c : cases) {
    const auto r = qelnet::refusal(c.s);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(r) << c.what << ": " << r.value_or("");
    } else {
      ASSERT_TRUE(r) << c.what;
      EXPECT_NE(r->find(c.refusal), std::string::npos) << c.what << ": " << *r;
    }
  }
  qelnet::LinkSettings allowed = mk("nats://10.1.2.3:4222", "u", ok);
  allowed.allowPlaintext = true;
  EXPECT_FALSE(qelnet::refusal(allowed));
}

TEST(LinkSettings, NodeNamesAreOneSubjectToken) {
  for (const char* good : {"labpc1", "lab-pc_2", "A"}) EXPECT_TRUE(qelnet::validNodeName(good)) << good;
  for (const char* bad : {"", "lab.pc", "lab*", "lab>", "lab pc", "l\xc3\xa4"})
    EXPECT_FALSE(qelnet::validNodeName(bad)) << bad;
  EXPECT_FALSE(qelnet::validNodeName(std::string(65, 'a')));
}

}  // namespace
