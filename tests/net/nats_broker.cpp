#include "nats_broker.h"

#include "child_process.h"

#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace qeltest {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

std::string randomPassword() {
  std::random_device rd;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string p;
  for (int i = 0; i < 24; ++i) p += kChars[rd() % (sizeof kChars - 1)];
  return p;
}

// bcrypt as the server reads it.
std::string hash(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", 6, nullptr, 0, salt, sizeof salt) == nullptr) return {};
  crypt_data data{};
  const char* h = crypt_r(password.c_str(), salt, &data);
  if (h == nullptr || h[0] != '$') return {};
  std::string out = h;
  out.replace(0, 4, "$2a$");
  return out;
}

bool writeSecret(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

}  // namespace

bool NatsBroker::makeCertificates() {
  const std::string d = dir() + "/";
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d + "ca.key", "-out", d + "ca.pem", "-days", "1", "-subj", "/CN=qel test CA"},
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d + "other-ca.key", "-out", d + "other-ca.pem", "-days", "1", "-subj", "/CN=another CA"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
       "-CAcreateserial", "-out", d + "server.pem", "-days", "1", "-extfile", d + "san.cnf"},
  };
  if (!writeSecret(d + "san.cnf", "subjectAltName=IP:127.0.0.1\n")) return false;
  for (const auto& argv : steps) {
    std::vector<std::string> full = argv;
    full[0] = "/usr/bin/openssl";
    const auto r = runPiped(full, "", {}, Millis(30000));
    if (!r.exited || r.status != 0) {
      error_ = "openssl failed: " + r.err;
      return false;
    }
  }
  return true;
}

NatsBroker::NatsBroker(const std::string& node, bool tls) : node_(node), tls_(tls) {
  if (dir().empty()) {
    error_ = "no private directory";
    return;
  }
  std::string conf = readAll(QEL_NATS_TEMPLATE);
  if (conf.empty()) {
    error_ = "cannot read the server template " QEL_NATS_TEMPLATE;
    return;
  }
  replaceAll(conf, "@LISTEN@", "127.0.0.1:-1");
  replaceAll(conf, "@STORE_DIR@", dir() + "/store");
  replaceAll(conf, "@NODE@", node_);
  for (const char* role : {"node", "operator", "viewer"}) {
    const std::string pw = randomPassword();
    const std::string h = hash(pw);
    if (h.empty() || !writeSecret(passwordFile(role), pw + "\n")) {
      error_ = "cannot make the password of " + std::string(role);
      return;
    }
    std::string key = std::string("@") + role + "_HASH@";
    for (auto& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    replaceAll(conf, key, h);
  }
  if (tls_) {
    if (!makeCertificates()) return;
    conf += "\ntls {\n  cert_file: \"" + dir() + "/server.pem\"\n  key_file: \"" + dir() + "/server.key\"\n}\n";
  }
  config_ = dir() + "/server.conf";
  if (!writeSecret(config_, conf)) {
    error_ = "cannot write " + config_;
    return;
  }
  start();
}

bool NatsBroker::start() {
  const std::string portsDir = dir() + "/ports";
  mkdir(portsDir.c_str(), 0700);
  server_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{QEL_NATS_SERVER, "-c", config_, "--ports_file_dir", portsDir}, std::map<std::string, std::string>{},
      dir() + "/server.log");
  const std::string portsFile = portsDir + "/nats-server_" + std::to_string(server_->pid()) + ".ports";
  for (int i = 0; i < 1000; ++i) {
    const std::string ports = readAll(portsFile);
    auto p = ports.find("nats://");
    if (p == std::string::npos) p = ports.find("tls://");
    if (p != std::string::npos) {
      const auto end = ports.find('"', p);
      const std::string url = ports.substr(p, end - p);
      // The same port after a restart, so clients that reconnect find it.
      if (url_.empty()) {
        url_ = std::string(tls_ ? "tls://" : "nats://") + url.substr(url.find("://") + 3);
        // Pin the port in the configuration for restarts.
        std::string conf = readAll(config_);
        replaceAll(conf, "127.0.0.1:-1", url.substr(url.find("://") + 3));
        writeSecret(config_, conf);
      }
      return true;
    }
    if (!server_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "nats-server did not start: " + server_->log();
  url_.clear();
  return false;
}

bool NatsBroker::restart() {
  server_->stop();
  return start();
}

std::string NatsBroker::user(const std::string& role) const { return role == "node" ? "node-" + node_ : role; }

qelnet::LinkSettings NatsBroker::settings(const std::string& role) const {
  qelnet::LinkSettings s;
  s.url = url_;
  s.user = user(role);
  s.passwordFile = passwordFile(role);
  s.name = "test " + role;
  if (tls_) s.caFile = caFile();
  return s;
}

}  // namespace qeltest
