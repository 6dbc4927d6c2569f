// service_manager.cpp - socket activation, readiness and the journal check over libsystemd.
#include "service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <systemd/sd-daemon.h>

#include <cstdio>
#include <cstdlib>

namespace qelk {

bool takeActivatedSocket(UniqueFd& fd, std::string& err) {
  // Unset the variables: nothing the host might start inherits the sockets.
  int n = sd_listen_fds(1);
  if (n == 0) return true;
  if (n < 0) {
    err = "cannot read the passed sockets";
    return false;
  }
  if (n > 1) {
    for (int i = 0; i < n; ++i) close(SD_LISTEN_FDS_START + i);
    err = "the service manager passed " + std::to_string(n) + " sockets, expected one";
    return false;
  }
  fd.reset(SD_LISTEN_FDS_START);
  if (sd_is_socket_unix(fd.get(), SOCK_SEQPACKET, 1, nullptr, 0) <= 0) {
    err = "the passed socket is not a listening sequential-packet socket";
    fd.reset();
    return false;
  }
  // The manager hands it over blocking and inheritable; the event loop wants neither.
  int fl = fcntl(fd.get(), F_GETFL);
  if (fl < 0 || fcntl(fd.get(), F_SETFL, fl | O_NONBLOCK) != 0 ||
      fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) {
    err = "cannot set up the passed socket";
    fd.reset();
    return false;
  }
  return true;
}

// JOURNAL_STREAM names the device and inode of the stream the manager connected to the journal.
bool stderrIsJournal() {
  const char* v = std::getenv("JOURNAL_STREAM");
  if (!v) return false;
  unsigned long long dev = 0, ino = 0;
  if (sscanf(v, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st{};
  return fstat(2, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

void notifyReady() { sd_notify(0, "READY=1"); }
void notifyStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace qelk
