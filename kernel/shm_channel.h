// shm_channel.h - the shared slot of one connection: requests read out of client memory,
// checked exactly as socket requests, answered in place.
#ifndef QELK_SHM_CHANNEL_H
#define QELK_SHM_CHANNEL_H

#include <cstdint>
#include <memory>

#include "clock.h"
#include "event_loop.h"
#include "kernel.h"
#include "qelw32_spin.h"
#include "qelw32_wire.h"
#include "unique_fd.h"

namespace qelk {

class Server;

// The clock of one pass over the slots, read once at most: by the first request found.
class PassClock {
 public:
  int64_t now() {
    if (ns_ == 0) ns_ = monoNs();
    return ns_;
  }
  bool wasRead() const { return ns_ != 0; }

 private:
  int64_t ns_ = 0;
};

class ShmChannel {
 public:
  // Maps a client's slot (a memfd sealed against shrinking and growing, of exactly the slot's
  // size) and watches its doorbell (an eventfd in counter mode); replies ring replyBell (an
  // eventfd) when given, else futex-wake the slot.  Null with a Win32 error in `error` when
  // the fds are not that.
  static std::unique_ptr<ShmChannel> attach(Server& server, uint64_t clientId, UniqueFd mem,
                                            UniqueFd doorbell, UniqueFd replyBell, uint32_t& error);
  // As attach, without a reply bell.
  static std::unique_ptr<ShmChannel> attach(Server& server, uint64_t clientId, UniqueFd mem,
                                            UniqueFd doorbell, uint32_t& error) {
    return attach(server, clientId, std::move(mem), std::move(doorbell), UniqueFd(), error);
  }
  ~ShmChannel();
  ShmChannel(const ShmChannel&) = delete;
  ShmChannel& operator=(const ShmChannel&) = delete;

  // Serves the slot's request if one waits; true when it took one.  clock: the pass's, shared
  // by the slots served in it.
  bool serve(PassClock& clock);
  bool serve() {
    PassClock clock;
    return serve(clock);
  }
  // Tells the client whether to ring the doorbell after a request; spunNs: how long the host
  // polled the slots after its last request before it sleeps.
  void setHostSleeps(bool sleeps, int64_t spunNs);
  // How long the host should spin for this slot's next request (0: not worth it).  Only a
  // slot answered since the host last slept is spun for: one that is idle, or whose request
  // is deferred, rings when it has work, and its history says nothing of what comes next.
  int64_t spinBudget() {
    const bool answered = lastReplyNs_ != 0 && !sleptSinceReply_ && !deferring_;
    return together_ && answered ? spin_.nextBudget() : 0;
  }

 private:
  ShmChannel(Server& server, uint64_t clientId, QelwShmSlot* slot, UniqueFd doorbell, UniqueFd replyBell);
  void onDoorbell();
  void recordGap(int64_t now);
  void reply(const Result& rs);
  void finishDeferred();

  Server& server_;
  uint64_t clientId_;
  QelwShmSlot* slot_;
  UniqueFd doorbell_;
  UniqueFd replyBell_;
  bool together_;               // the client can run beside the host: spinning can pay
  qelw::SpinBudget spin_;       // gaps from a reply to the next request
  int64_t lastReplyNs_ = 0;
  bool sleptSinceReply_ = false;  // the host slept after the last reply ...
  int64_t spunAfterReply_ = 0;    // ... after polling this long
  bool hostSleeps_ = true;        // what the slot's hostSleeps says
  std::unique_ptr<Timer> deferTimer_;
  Result deferred_;
  bool deferring_ = false;  // the slot's request is taken: do not read it again
  bool dropped_ = false;    // its client is being dropped: serve it no more
};

}  // namespace qelk

#endif
