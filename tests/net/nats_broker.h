// nats_broker.h - a private NATS server for one test or benchmark: JetStream on, a loopback port
// the server picks, its store in a private directory, the users of the kit's server template
// (a node, an operator, a viewer) with passwords of this run only; stopped by its pid.
#ifndef QEL_TEST_NATS_BROKER_H
#define QEL_TEST_NATS_BROKER_H

#include <memory>
#include <string>

#include "background_process.h"
#include "link_settings.h"
#include "private_dir.h"

namespace qeltest {

class NatsBroker {
 public:
  // With tls, the server speaks TLS only, with a certificate for 127.0.0.1 signed by a CA of
  // this run (caFile()); a second CA (otherCaFile()) signed nothing here.
  explicit NatsBroker(const std::string& node = "labpc1", bool tls = false);
  std::string caFile() const { return dir() + "/ca.pem"; }
  std::string otherCaFile() const { return dir() + "/other-ca.pem"; }
  bool ready() const { return !url_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& url() const { return url_; }
  const std::string& dir() const { return dir_.path(); }
  BackgroundProcess& process() { return *server_; }

  // Settings that log in as role "node", "operator" or "viewer".
  qelnet::LinkSettings settings(const std::string& role) const;
  std::string user(const std::string& role) const;
  std::string passwordFile(const std::string& role) const { return dir() + "/" + role + ".password"; }
  // Stops the server and starts it again on the same store and port.
  bool restart();

 private:
  bool start();
  bool makeCertificates();
  PrivateDir dir_;
  std::string node_;
  bool tls_ = false;
  std::string url_;
  std::string error_;
  std::string config_;
  std::unique_ptr<BackgroundProcess> server_;
};

}  // namespace qeltest

#endif
