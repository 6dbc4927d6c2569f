// peer.h - a forked partner process for the two-process floors, and memory shared with it.
#ifndef QEL_BENCH_PEER_H
#define QEL_BENCH_PEER_H

#include <csignal>
#include <cstddef>
#include <functional>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "latency.h"

namespace qelbench {

inline constexpr int kPeerExitWaitMs = 1000;  // a peer that has not exited by then is killed

// Waits up to ms for pid to exit; kills it when it has not; reaps it either way.
inline void reapChild(pid_t pid, int ms) {
  for (int i = 0; i < ms; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A child process running body(); it dies with us (PDEATHSIG), and is reaped by its pid when
// the Peer goes: the body is expected to return on its own once the parent has told it to
// (closed socket, stop flag), else it is killed.
class Peer {
 public:
  explicit Peer(const std::function<int()>& body) {
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      _exit(body());
    }
    if (pid_ > 0) watchPeer(pid_);
  }
  ~Peer() { join(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reaps the child (killing it after kPeerExitWaitMs).
  void join() {
    if (pid_ <= 0) return;
    reapChild(pid_, kPeerExitWaitMs);
    unwatchPeer(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// An anonymous shared mapping holding one T, visible to children forked after it.
template <class T>
class SharedBlock {
 public:
  SharedBlock() {
    void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) ptr_ = new (p) T();
  }
  ~SharedBlock() {
    if (ptr_ != nullptr) {
      ptr_->~T();
      munmap(ptr_, sizeof(T));
    }
  }
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace qelbench

#endif
