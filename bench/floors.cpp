// floors.cpp - what a request between two processes costs on this machine at the very least:
// a bare system call, and a round trip between two processes over an AF_UNIX SOCK_SEQPACKET
// socket, a pair of pipes, a futex hand-off and a spin on shared cache lines.  The kit's figures
// are read against these.  Every operation is timed on its own (median, p99).
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>

#include "latency.h"
#include "peer.h"

namespace {

using qelbench::nowNs;
using qelbench::Peer;
using qelbench::timeEach;
using qelbench::SharedBlock;

constexpr size_t kMsgBytes = 64;          // about one request or reply of the kit's wire
constexpr int kReplyTimeoutSec = 2;       // a peer that does not answer in time fails the run
constexpr int kSpinCheckEvery = 4096;     // spins between two deadline checks
constexpr int kPeerIdleWaitMs = 100;      // a waiting peer looks for the stop flag this often
constexpr int kFastOps = 200000;          // default samples of the sub-microsecond floors
constexpr int kRoundTrips = 50000;        // default samples of the sleeping round trips
constexpr int kCapSlackSec = 60;          // watchdog beyond the expected length

// Two counters on cache lines of their own, and a stop flag for the peer.
struct PingPong {
  alignas(64) std::atomic<uint32_t> ping{0};
  alignas(64) std::atomic<uint32_t> pong{0};
  alignas(64) std::atomic<uint32_t> stop{0};
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "shared counters must be lock-free");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

uint32_t* futexWord(std::atomic<uint32_t>* a) { return reinterpret_cast<uint32_t*>(a); }

// FUTEX_WAIT while *a == expected, at most timeoutNs; false only on time-out.
bool futexWait(std::atomic<uint32_t>* a, uint32_t expected, int64_t timeoutNs) {
  timespec to{static_cast<time_t>(timeoutNs / qelbench::kNsPerSec),
              static_cast<long>(timeoutNs % qelbench::kNsPerSec)};
  long r = syscall(SYS_futex, futexWord(a), FUTEX_WAIT, expected, &to, nullptr, 0);
  return !(r == -1 && errno == ETIMEDOUT);
}

void futexWake(std::atomic<uint32_t>* a) {
  syscall(SYS_futex, futexWord(a), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

inline void cpuRelax() { __builtin_ia32_pause(); }

// The measuring harness itself: two clock reads back to back.
void ClockPair(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSlackSec);
  state.SetLabel("two clock reads back to back (the harness itself)");
  timeEach(state, -1, [] { return true; }, "");
}

void Syscall(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSlackSec);
  state.SetLabel("bare system call (getppid)");
  timeEach(state, -1, [] { return syscall(SYS_getppid) > 0; }, "getppid failed");
}

// Echoes every packet until the socket closes.
int echoPackets(int fd) {
  std::array<char, kMsgBytes> buf{};
  for (;;) {
    ssize_t r = recv(fd, buf.data(), buf.size(), 0);
    if (r <= 0) return 0;
    if (send(fd, buf.data(), static_cast<size_t>(r), MSG_NOSIGNAL) != r) return 1;
  }
}

void SocketSeqpacket(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSlackSec);
  state.SetLabel("AF_UNIX SOCK_SEQPACKET 64-byte round trip, two processes");
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  timeval to{kReplyTimeoutSec, 0};
  setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &to, sizeof to);
  Peer peer([&] {
    close(sv[0]);
    return echoPackets(sv[1]);
  });
  close(sv[1]);
  if (!peer.started()) {
    close(sv[0]);
    state.SkipWithError("fork failed");
    return;
  }
  std::array<char, kMsgBytes> msg{};
  timeEach(
      state, peer.pid(),
      [&] {
        return send(sv[0], msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kMsgBytes) &&
               recv(sv[0], msg.data(), msg.size(), 0) == static_cast<ssize_t>(kMsgBytes);
      },
      "socket round trip failed");
  close(sv[0]);  // the peer sees the end and exits
}

// Echoes 64-byte messages from in to out until in reaches its end.
int echoPipe(int in, int out) {
  std::array<char, kMsgBytes> buf{};
  for (;;) {
    ssize_t r = read(in, buf.data(), buf.size());
    if (r <= 0) return 0;
    if (write(out, buf.data(), static_cast<size_t>(r)) != r) return 1;
  }
}

void Pipe(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSlackSec);
  state.SetLabel("pipe pair 64-byte round trip, two processes");
  int toPeer[2];
  int fromPeer[2];
  if (pipe2(toPeer, O_CLOEXEC) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  if (pipe2(fromPeer, O_CLOEXEC) != 0) {
    close(toPeer[0]);
    close(toPeer[1]);
    state.SkipWithError("pipe failed");
    return;
  }
  Peer peer([&] {
    close(toPeer[1]);
    close(fromPeer[0]);
    return echoPipe(toPeer[0], fromPeer[1]);
  });
  close(toPeer[0]);
  close(fromPeer[1]);
  if (peer.started()) {
    std::array<char, kMsgBytes> msg{};
    // A dead peer closes its ends, so a read returns 0 instead of blocking.
    timeEach(
        state, peer.pid(),
        [&] {
          return write(toPeer[1], msg.data(), msg.size()) == static_cast<ssize_t>(kMsgBytes) &&
                 read(fromPeer[0], msg.data(), msg.size()) == static_cast<ssize_t>(kMsgBytes);
        },
        "pipe round trip failed");
  } else {
    state.SkipWithError("fork failed");
  }
  close(toPeer[1]);
  close(fromPeer[0]);
}

// Answers every new ping with the same value in pong, sleeping on the futex in between.
int futexPeer(PingPong* pp) {
  uint32_t last = 0;
  for (;;) {
    uint32_t v;
    while ((v = pp->ping.load(std::memory_order_acquire)) == last) {
      if (pp->stop.load(std::memory_order_acquire)) return 0;
      futexWait(&pp->ping, last, kPeerIdleWaitMs * 1000000LL);
    }
    if (pp->stop.load(std::memory_order_acquire)) return 0;
    last = v;
    pp->pong.store(v, std::memory_order_release);
    futexWake(&pp->pong);
  }
}

void Futex(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSlackSec);
  state.SetLabel("futex wake/wait hand-off round trip, two processes");
  SharedBlock<PingPong> pp;
  if (pp.get() == nullptr) {
    state.SkipWithError("mmap failed");
    return;
  }
  Peer peer([&] { return futexPeer(pp.get()); });
  if (!peer.started()) {
    state.SkipWithError("fork failed");
    return;
  }
  uint32_t seq = 0;
  timeEach(
      state, peer.pid(),
      [&] {
        ++seq;
        pp->ping.store(seq, std::memory_order_release);
        futexWake(&pp->ping);
        uint32_t v;
        while ((v = pp->pong.load(std::memory_order_acquire)) != seq) {
          if (!futexWait(&pp->pong, v, kReplyTimeoutSec * qelbench::kNsPerSec)) return false;
        }
        return true;
      },
      "futex peer did not answer");
  pp->stop.store(1, std::memory_order_release);
  pp->ping.store(seq + 1, std::memory_order_release);
  futexWake(&pp->ping);
}

// Answers every new ping with the same value in pong, spinning in between.
int spinPeer(PingPong* pp) {
  uint32_t last = 0;
  for (;;) {
    uint32_t v;
    int spins = 0;
    while ((v = pp->ping.load(std::memory_order_acquire)) == last) {
      cpuRelax();
      if (++spins == kSpinCheckEvery) {
        spins = 0;
        if (pp->stop.load(std::memory_order_acquire)) return 0;
      }
    }
    last = v;
    pp->pong.store(v, std::memory_order_release);
  }
}

void Spin(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSlackSec);
  state.SetLabel("spin on shared cache lines round trip, two processes");
  SharedBlock<PingPong> pp;
  if (pp.get() == nullptr) {
    state.SkipWithError("mmap failed");
    return;
  }
  Peer peer([&] { return spinPeer(pp.get()); });
  if (!peer.started()) {
    state.SkipWithError("fork failed");
    return;
  }
  uint32_t seq = 0;
  timeEach(
      state, peer.pid(),
      [&] {
        ++seq;
        pp->ping.store(seq, std::memory_order_release);
        int spins = 0;
        int64_t deadline = 0;
        while (pp->pong.load(std::memory_order_acquire) != seq) {
          cpuRelax();
          if (++spins == kSpinCheckEvery) {
            spins = 0;
            int64_t now = nowNs();
            if (deadline == 0) deadline = now + kReplyTimeoutSec * qelbench::kNsPerSec;
            if (now > deadline) return false;
          }
        }
        return true;
      },
      "spinning peer did not answer");
  pp->stop.store(1, std::memory_order_release);
}

void registerAll() {
  using benchmark::RegisterBenchmark;
  const int fast = qelbench::sampleCount(kFastOps);
  const int trips = qelbench::sampleCount(kRoundTrips);
  RegisterBenchmark("floor/clock_pair", ClockPair)->Iterations(fast)->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("floor/syscall", Syscall)->Iterations(fast)->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("floor/spin", Spin)->Iterations(fast)->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("floor/futex", Futex)->Iterations(trips)->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("floor/pipe", Pipe)->Iterations(trips)->Unit(benchmark::kMicrosecond);
  RegisterBenchmark("floor/socket", SocketSeqpacket)->Iterations(trips)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) { return qelbench::benchMain(argc, argv, registerAll); }
