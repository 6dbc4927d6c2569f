// main.cpp - qel-kernel: the kernel host, or "qel-kernel status" and the control commands.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control.h"
#include "event_loop.h"
#include "log.h"
#include "host_options.h"
#include "server.h"
#include "service_manager.h"
#include "wire_client.h"

namespace {

using namespace qelk;

int printStatus(const Options& o) {
  std::string dir = hostDirectory(o);
  std::string err;
  auto c = WireClient::connect(dir, &err);
  std::optional<std::string> text;
  if (c) text = c->status();
  if (!text) {
    fprintf(stderr, "qel-kernel: no kernel host is running in %s\n", dir.c_str());
    return kExitError;
  }
  fputs(text->c_str(), stdout);
  return kExitOk;
}

void toDevNull() {
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  dup2(fd, STDIN_FILENO);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  if (fd > STDERR_FILENO) close(fd);
}

// Serves until a signal or the idle time-out.  With readyFd, reports the start's exit status
// through it (the daemon's parent waits for it) and detaches the standard streams.  Under a
// service manager, serves on the socket it passed, logs to the journal and reports readiness.
int serve(const Options& o, int readyFd) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (readyFd < 0 && stderrIsJournal()) logToJournal(true);
  EventLoop loop;
  Server server(o, loop);
  std::string err;
  UniqueFd activated;
  if (!takeActivatedSocket(activated, err)) {
    logMsg(LogLevel::Error, "%s", err.c_str());
    return kExitError;
  }
  if (activated) server.adoptListener(std::move(activated));
  int rc = server.start(err);
  if (rc == kExitOk && !server.catchSignals()) {
    err = "cannot catch signals";
    rc = kExitError;
  }
  if (rc != kExitOk) logMsg(LogLevel::Error, "%s", err.c_str());
  if (rc == kExitOk && !o.configUsed.empty()) logMsg(LogLevel::Info, "scenario %s", o.configUsed.c_str());
  if (readyFd >= 0) {
    unsigned char b = static_cast<unsigned char>(rc);
    ssize_t w = write(readyFd, &b, 1);
    (void)w;
    close(readyFd);
    if (rc == kExitOk) {
      toDevNull();
      logAsDaemon(o.dir);
    }
  }
  if (rc != kExitOk) return rc;
  notifyReady();
  server.run();
  notifyStopping();
  return kExitOk;
}

// Detaches: the parent exits with the child's start status once the socket is ready.
int daemonize(const Options& o) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    perror("qel-kernel: pipe");
    return kExitError;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("qel-kernel: fork");
    return kExitError;
  }
  if (pid > 0) {
    close(pipeFds[1]);
    unsigned char b = kExitError;
    ssize_t n = read(pipeFds[0], &b, 1);
    close(pipeFds[0]);
    return n == 1 ? b : kExitError;
  }
  close(pipeFds[0]);
  setsid();
  if (chdir("/") != 0) {
  }
  _exit(serve(o, pipeFds[1]));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options o;
  std::string err;
  if (!parseOptions(args, o, err)) {
    fprintf(stderr, "qel-kernel: %s\n", err.c_str());
    return kExitError;
  }
  if (o.help) {
    fputs(usageText().c_str(), stdout);
    return kExitOk;
  }
  if (o.status) return printStatus(o);
  if (!o.command.empty()) return sendControl(o);
  // The daemon leaves the working directory: fix the host directory first.
  o.dir = hostDirectory(o);
  if (o.dir[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) o.dir = std::string(cwd) + "/" + o.dir;
  }
  return o.daemon ? daemonize(o) : serve(o, -1);
}
