// card_server.h - one card of the node: its control requests, the lease of its controller, and
// the acquisition thread that publishes its blocks into the node's stream.
#ifndef QEL_NET_CARD_SERVER_H
#define QEL_NET_CARD_SERVER_H

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "link.h"
#include "node_options.h"
#include "qelacq.h"

namespace qelnode {

class CardServer {
 public:
  CardServer(const NodeOptions& o, const CardSpec& spec, qelnet::Link& link);
  ~CardServer();
  CardServer(const CardServer&) = delete;
  CardServer& operator=(const CardServer&) = delete;

  int card() const { return spec_.card; }
  // The card as info and discover list it.
  nlohmann::json describe();
  // One request of the control subject; the reply goes to msg's reply subject.
  void onControl(natsMsg* msg);
  // Ends a lease whose controller stopped renewing it; called every 100 ms or so.
  void tick();

 private:
  using Clock = std::chrono::steady_clock;

  nlohmann::json handle(const nlohmann::json& rq, const std::string& reply);
  nlohmann::json take(const nlohmann::json& rq);
  nlohmann::json status();
  nlohmann::json start();
  nlohmann::json output(const nlohmann::json& rq);
  void interruptWait(int timeoutMs, const std::string& reply);
  // Stops the acquisition thread and the card; returns the stop's status.
  int stopLocked();
  // Stops, puts the outputs at code 0 as closing the card does, closes; with why in the log.
  void releaseLocked(const std::string& why);
  void publishLoop();
  bool publishBlock(const uint16_t* codes, const QelAcqRead& r, int channels, int64_t clockNs);
  void publishEnd();
  std::string subject(const char* leaf) const;
  nlohmann::json reason(int status, const std::string& text = {}) const;

  const NodeOptions& o_;
  const CardSpec spec_;
  qelnet::Link& link_;

  std::mutex m_;                // control state below; never held across a wait of the card
  QelAcq* acq_ = nullptr;
  std::string holder_;          // the controller's name, "" when free
  std::string token_;           // the controller's secret for its requests
  int leaseMs_ = 2000;
  Clock::time_point leaseEnd_{};
  int channelCount_ = 0;        // learnt at the first open
  std::string openError_;
  std::string acqId_;
  uint64_t metaSeq_ = 0;
  nlohmann::json meta_;
  std::atomic<bool> running_{false};
  std::thread publisher_;
  std::atomic<int> waits_{0};    // interrupt waits under way
  bool interruptOn_ = false;

  std::mutex statsLock_;        // what the publisher counts, for status while it runs
  QelAcqStats stats_{};
  uint64_t published_ = 0;      // blocks handed to the stream
  uint64_t nextFrame_ = 0;
  std::string publishError_;
};

}  // namespace qelnode

#endif
