// remote_card.h - a card of a node, reached through a NATS server: the client side of the subject
// contract, with the calls and results of a local card. The acquisition layer's network backend
// is a thin shell over it.
#ifndef QEL_NET_REMOTE_CARD_H
#define QEL_NET_REMOTE_CARD_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "link.h"
#include "qelacq.h"

namespace qelnet {

struct CardUri {
  std::string url;     // nats://HOST:PORT or tls://HOST:PORT
  std::string node;
  int card = 0;
  bool follow = false;     // read without control
  bool fromNow = false;    // a follower starts at the next block, not at the acquisition's start
};

// nats://[HOST[:PORT]]/NODE/CARD[?follow[=now]] (tls:// alike); HOST defaults to 127.0.0.1
// and PORT to 4222. false with the reason.
bool parseCardUri(const std::string& uri, CardUri& out, std::string& error);

class RemoteCard {
 public:
  // Connects with the settings of the environment (QEL_NATS_*), asks the node for the card and,
  // unless following, takes its control. A status and, on failure, why in `why`.
  static int open(const std::string& uri, std::unique_ptr<RemoteCard>& out, std::string& why);
  ~RemoteCard();
  RemoteCard(const RemoteCard&) = delete;
  RemoteCard& operator=(const RemoteCard&) = delete;
  struct Key {
    explicit Key() = default;
  };
  explicit RemoteCard(Key) {}

  int setChannels(int first, int last);
  int setGain(int gain);
  int setRate(double hz, double* actualHz_);
  int info(QelAcqInfo& i) const;
  int start();
  int stop();
  int read(uint16_t* codes, double* times, uint32_t maxFrames, int timeoutMs, QelAcqRead& r);
  int stats(QelAcqStats& s) const;
  int gap(uint64_t index, QelAcqGap& g) const;
  int setOutput(int index, uint16_t code);
  int outputRange(int index, int& lowMv, int& highMv);
  int interrupt(bool on);
  int waitInterrupt(int timeoutMs, unsigned& count);
  // Why the last failing call failed, in words ("" after a success).
  const std::string& why() const { return why_; }

 private:
  nlohmann::json ctl(nlohmann::json body, int timeoutMs = 3000);
  // A control request and its answer; null with the reason in why when none came.
  nlohmann::json request(nlohmann::json body, int timeoutMs, std::string& why, const std::string& subject = {}) const;
  int answer(const nlohmann::json& reply);
  int refreshInfo();
  int subscribe(uint64_t fromSeq);
  void unsubscribe();
  void renewLoop();
  // Takes the next message of the stream into the pending block; false when none came in time.
  bool nextMessage(int64_t deadlineNs, int& status);
  void applyMeta(const nlohmann::json& meta);

  CardUri uri_;
  std::unique_ptr<Link> link_;
  std::string subjectCtl_;
  std::string token_;
  QelAcqInfo info_{};
  mutable std::mutex m_;  // the request path and the renewals
  std::string why_;

  // Renewal of the lease while the card is held.
  std::thread renewer_;
  std::mutex renewLock_;
  std::condition_variable renewWake_;
  bool closing_ = false;
  int leaseMs_ = 2000;
  std::atomic<bool> leaseLost_{false};

  // The stream as it is read.
  natsSubscription* sub_ = nullptr;
  std::string acq_;
  bool ended_ = false;
  bool joinLate_ = false;       // follow=now: the first block read sets the start
  std::vector<int16_t> block_;  // codes of the block being read
  uint64_t blockFirst_ = 0;     // time-line index of block_[0]
  uint64_t blockFrames_ = 0;
  uint64_t blockUsed_ = 0;      // frames of it already delivered
  uint64_t nextFrame_ = 0;      // the frame the next read delivers
  uint64_t pendingLost_ = 0;
  int pendingCause_ = 0;
  QelAcqStats stats_{};
  std::vector<QelAcqGap> gaps_;
  std::array<int, 2> outLow_{}, outHigh_{};
};

}  // namespace qelnet

#endif
