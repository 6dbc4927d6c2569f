/*
 * Completes link settings from the environment and decides whether they may be used. refusal is
 * the gate: it draws on the URL helpers and the secret file check, and returns the first objection
 * as text for the user. Nothing here contacts a server; the checks look only at strings and at
 * file metadata, and readPassword alone opens a file.
 */
#include "link_settings.h"

#include <sys/stat.h>
#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>

namespace qelnet {
namespace {

// A value already set wins over the environment, so this has to run after explicit settings are
// filled in.
void fill(std::string& field, const char* var) {
  if (!field.empty()) return;
  if (const char* v = std::getenv(var); v != nullptr) field = v;
}

}  // namespace

void fillFromEnvironment(LinkSettings& s) {
  fill(s.url, "QEL_NATS_URL");
  fill(s.credsFile, "QEL_NATS_CREDS");
  fill(s.user, "QEL_NATS_USER");
  fill(s.passwordFile, "QEL_NATS_PASSWORD_FILE");
  fill(s.caFile, "QEL_NATS_CA");
  fill(s.certFile, "QEL_NATS_CERT");
  fill(s.keyFile, "QEL_NATS_KEY");
  // Only exactly "1" counts, and the variable can turn the permission on but not off.
  if (const char* v = std::getenv("QEL_NATS_ALLOW_PLAINTEXT"); v != nullptr && std::string(v) == "1")
    s.allowPlaintext = true;
}

std::string urlHost(const std::string& url) {
  std::string rest = url;
  if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
  // The last '@' is taken, so one inside the user part does not end up in the host.
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (auto slash = rest.find('/'); slash != std::string::npos) rest = rest.substr(0, slash);
  // A bracketed IPv6 host contains colons itself, so it returns before the port cut below, which
  // would shorten it.
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    return close == std::string::npos ? rest.substr(1) : rest.substr(1, close - 1);
  }
  if (auto colon = rest.rfind(':'); colon != std::string::npos) rest = rest.substr(0, colon);
  return rest;
}

// Names are not resolved: apart from "localhost", only a literal address can count as loopback.
// For IPv4 the whole 127 block does.
bool isLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

bool isTlsUrl(const std::string& url) { return url.rfind("tls://", 0) == 0; }

bool validNodeName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

// stat follows symbolic links, so the target's mode is judged. Mode 0640 is refused for its group
// bit; 0600 and 0400 pass.
std::optional<std::string> secretFileRefusal(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return "cannot read " + path;
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return path + " is open to group or others: chmod 600 " + path;
  return std::nullopt;
}

std::optional<std::string> readPassword(const std::string& path, std::string& password) {
  if (auto r = secretFileRefusal(path)) return r;
  std::ifstream in(path);
  if (!in || !std::getline(in, password)) return "cannot read " + path;
  // A file with CRLF line ends leaves '\r' after getline, which would become part of the password.
  // Other white space is kept.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) return path + " holds no password";
  return std::nullopt;
}

std::optional<std::string> refusal(const LinkSettings& s) {
  if (s.url.empty()) return std::string("no NATS server: give --server URL or set QEL_NATS_URL");
  const bool tls = isTlsUrl(s.url);
  if (!tls && s.url.rfind("nats://", 0) != 0) return "not a nats:// or tls:// address: " + s.url;
  if (s.url.find('@') != std::string::npos)
    return std::string("credentials in the address are refused: use a credentials or password file");
  if (s.credsFile.empty() && (s.user.empty() || s.passwordFile.empty()))
    return std::string(
        "no credentials: give a credentials file (--creds, QEL_NATS_CREDS) or a user and a password file "
        "(--user and --password-file, QEL_NATS_USER and QEL_NATS_PASSWORD_FILE)");
  if (!s.credsFile.empty())
    if (auto r = secretFileRefusal(s.credsFile)) return r;
  // The password file matters only when no credentials file is given, the same choice
  // Link::connect makes.
  if (!s.passwordFile.empty() && s.credsFile.empty())
    if (auto r = secretFileRefusal(s.passwordFile)) return r;
  if (!tls && !s.allowPlaintext && !isLoopbackHost(urlHost(s.url)))
    return "plain nats:// to " + urlHost(s.url) +
           " is refused off loopback: use tls:// (or --allow-plaintext on a network you trust)";
  // The two differ only when exactly one of the files is given.
  if (s.certFile.empty() != s.keyFile.empty()) return std::string("a TLS certificate needs its key, and a key its certificate");
  if (!s.keyFile.empty())
    if (auto r = secretFileRefusal(s.keyFile)) return r;
  return std::nullopt;
}

}  // namespace qelnet
