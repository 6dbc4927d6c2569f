// link_settings.h - how a program of the kit reaches a NATS server: address, credentials, TLS,
// and the checks that keep the link from being anonymous or readable by others.
#ifndef QEL_NET_LINK_SETTINGS_H
#define QEL_NET_LINK_SETTINGS_H

#include <optional>
#include <string>

namespace qelnet {

struct LinkSettings {
  std::string url;            // nats://HOST[:PORT] or tls://HOST[:PORT]
  std::string name;           // the connection's name, shown by the server
  std::string credsFile;      // a user credentials file (JWT and NKey seed)
  std::string user;           // or a user with a password read from passwordFile
  std::string passwordFile;
  std::string caFile;         // TLS: the CA that signed the server's certificate
  std::string certFile;       // TLS: this side's certificate and key
  std::string keyFile;
  bool allowPlaintext = false;  // plain nats:// to an address that is not loopback
};

// Fills what the environment gives and s leaves empty: QEL_NATS_URL, QEL_NATS_CREDS,
// QEL_NATS_USER, QEL_NATS_PASSWORD_FILE, QEL_NATS_CA, QEL_NATS_CERT, QEL_NATS_KEY; and
// QEL_NATS_ALLOW_PLAINTEXT=1 for plain nats:// off loopback.
void fillFromEnvironment(LinkSettings& s);

// Why s may not be used, or nothing: no server, no credentials, plaintext off loopback, a
// secret file readable by group or others, half a TLS key pair.
std::optional<std::string> refusal(const LinkSettings& s);

// A secret file that only its owner can read and that is a regular file, else why not.
std::optional<std::string> secretFileRefusal(const std::string& path);

// The password in file path (its first line), or why it cannot be had.
std::optional<std::string> readPassword(const std::string& path, std::string& password);

// Host part of a nats:// or tls:// URL ("" when it has none), and whether it is loopback.
std::string urlHost(const std::string& url);
bool isLoopbackHost(const std::string& host);
bool isTlsUrl(const std::string& url);

// A subject token that names a node: letters, digits, '-' and '_', 1..64 of them.
bool validNodeName(const std::string& name);

}  // namespace qelnet

#endif
