#include "nats_broker.h"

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

NatsBroker::NatsBroker(const std::string& node) : node_(node) {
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
    if (const auto p = ports.find("nats://"); p != std::string::npos) {
      const auto end = ports.find('"', p);
      const std::string url = ports.substr(p, end - p);
      // The same port after a restart, so clients that reconnect find it.
      if (url_.empty()) {
        url_ = url;
        // Pin the port in the configuration for restarts.
        std::string conf = readAll(config_);
        replaceAll(conf, "127.0.0.1:-1", url.substr(7));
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
  return s;
}

}  // namespace qeltest
