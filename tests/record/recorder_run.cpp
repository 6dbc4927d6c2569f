// A qel-record child with its standard streams apart.
#include "recorder_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "host_launcher.h"

namespace rectest {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// Starts the child at once. If either pipe cannot be made, pid_, out_ and err_ keep their -1, so
// readOut() returns nothing and signal() and closeOut() do nothing.
Recorder::Recorder(const std::vector<std::string>& args, const qeltest::Env& env, long fileSizeLimit) {
  int pipeFds[2];
  int errFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  if (pipe2(errFds, O_CLOEXEC) != 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return;
  }
  std::vector<std::string> argv = {qeltest::programPath("qel-record")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(errFds[1], STDERR_FILENO);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, STDIN_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    // An ignored signal stays ignored across execv, so a write past the limit fails with an error
    // the recorder can report, where the default action would kill it. The limit itself also
    // survives execv; 0 is a real limit, and only a negative value means none.
    if (fileSizeLimit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    std::vector<char*> a;
    // The pointers borrow the strings in argv, which must not change before execv.
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  // The parent must drop its copies of the write ends: while one is open, the pipes never reach
  // end of file and finish() would read until its limit.
  close(errFds[1]);
  err_ = errFds[0];
  close(pipeFds[1]);
  out_ = pipeFds[0];
}

// reaped_ guards the kill: once the child has been waited for, its pid may belong to another
// process.
Recorder::~Recorder() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

// Each read asks for no more than is still missing, so bytes past n stay in the pipe for the next
// call. What was read also goes to outSoFar_, from which finish() reports the whole output. End of
// file leaves out_ open here; finish() meets it again and closes it.
std::string Recorder::readOut(size_t n, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  std::string got;
  char buf[65536];
  while (out_ >= 0 && got.size() < n) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, msLeft(end)) <= 0) break;
    const ssize_t k = read(out_, buf, std::min(sizeof buf, n - got.size()));
    if (k <= 0) break;
    got.append(buf, static_cast<size_t>(k));
  }
  outSoFar_ += got;
  return got;
}

void Recorder::closeOut() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

void Recorder::signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

// Polls every 10 ms the SigCgt line of the child's /proc status, a hexadecimal mask in which
// signal s has bit s - 1. For SIGTERM (15) that is bit 14, so a mask of 0x4002 answers true for it
// and for SIGINT (2).
bool Recorder::catches(int sig, std::chrono::milliseconds limit) const {
  const auto end = Clock::now() + limit;
  const std::string status = "/proc/" + std::to_string(pid_) + "/status";
  while (Clock::now() < end) {
    std::ifstream f(status);
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      if ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) return true;
    }
    usleep(10000);
  }
  return false;
}

RecordRun Recorder::finish(std::chrono::milliseconds limit, bool readOut) {
  RecordRun r;
  const auto end = Clock::now() + limit;
  char buf[65536];
  // Both streams to their ends (the child closes them as it exits).
  while ((readOut && out_ >= 0) || err_ >= 0) {
    // poll() skips a negative descriptor and gives it revents 0, so a closed stream, or an output
    // left unread, drops out without a special case.
    pollfd p[2] = {{readOut ? out_ : -1, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(p, 2, msLeft(end)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      int& fd = i == 0 ? out_ : err_;
      const ssize_t k = read(fd, buf, sizeof buf);
      if (k <= 0) {
        close(fd);
        fd = -1;
        continue;
      }
      (i == 0 ? outSoFar_ : errSoFar_).append(buf, static_cast<size_t>(k));
    }
  }
  int st = 0;
  // The deadline is shared with the reading above. A child that has already ended is reaped first,
  // so timedOut is set only when it was still running at the limit.
  while (pid_ > 0 && !reaped_) {
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      reaped_ = true;
      break;
    }
    if (Clock::now() >= end) {
      r.timedOut = true;
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      reaped_ = true;
      break;
    }
    usleep(10000);
  }
  r.exited = WIFEXITED(st);
  r.status = r.exited ? WEXITSTATUS(st) : WTERMSIG(st);
  r.out = outSoFar_;
  r.err = errSoFar_;
  return r;
}

RecordRun record(const std::vector<std::string>& args, const qeltest::Env& env, std::chrono::milliseconds limit,
                long fileSizeLimit) {
  Recorder rec(args, env, fileSizeLimit);
  return rec.finish(limit);
}

}  // namespace rectest
