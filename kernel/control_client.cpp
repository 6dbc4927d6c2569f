// control_client.cpp - "qel-kernel set", "fault", "stop" and "why": the words to the running
// host.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "control.h"
#include "host_options.h"
#include "qelw32_wire.h"
#include "replay_file.h"
#include "server.h"
#include "wire_client.h"

namespace qelk {

namespace {

// A memfd holding a recording's fine units, for the host.
UniqueFd shipRecording(const Recording& rec, std::string& err) {
  // If memfd_create fails, the loop is skipped and the check after it sets the message. The offset
  // is left at the end of the data, which does not matter to the host: readShipped uses pread from
  // offset 0.
  UniqueFd fd(memfd_create("qel-replay", MFD_CLOEXEC));
  const auto* p = reinterpret_cast<const char*>(rec.fine.data());
  size_t want = rec.fine.size() * sizeof(int32_t), put = 0;
  // write may take fewer bytes than asked, so it goes on from put until all is in; the host takes
  // the file's size as the recording's length.
  while (fd && put < want) {
    ssize_t n = write(fd.get(), p + put, want - put);
    if (n <= 0) {
      err = std::string("cannot pass the recording to the host: ") + strerror(errno);
      return UniqueFd();
    }
    put += static_cast<size_t>(n);
  }
  if (!fd) err = std::string("memfd: ") + strerror(errno);
  return fd;
}

constexpr int kStopWaitSteps = 500;
constexpr useconds_t kStopStepUs = 10000;  // 5 s in all

// The pid holding the host directory's lock, or 0 when nobody does.
pid_t lockHolder(const std::string& dir) {
  UniqueFd fd(open((dir + "/" + QELW_LOCK_NAME).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // F_GETLK only asks and takes no lock. A zero start and length cover the whole file, and a write
  // lock conflicts with any lock another process holds. A lock file that cannot be opened counts
  // as not held.
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (!fd || fcntl(fd.get(), F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
  return fl.l_pid;
}

// Waits, bounded, until the host that held the lock has let it go: it has ended.
bool waitForEnd(const std::string& dir, pid_t host) {
  for (int i = 0; i < kStopWaitSteps; ++i) {
    // Compared with host rather than 0, so that a new host which has already taken the lock also
    // counts as the end of the old one.
    if (lockHolder(dir) != host) return true;
    usleep(kStopStepUs);
  }
  return false;
}

}  // namespace

int sendControl(const Options& o) {
  std::vector<std::string> words{o.command};
  words.insert(words.end(), o.commandArgs.begin(), o.commandArgs.end());
  // Replay files are read here, by the user's own process, and shipped as data.
  std::vector<UniqueFd> data;
  if (o.command == "set") {
    for (const std::string& a : o.commandArgs) {
      uint32_t port = 0;
      int ch = 0;
      std::string signal, err;
      InputSpec in;
      // Descriptors are pushed in the order of the words, and the host, parsing the same words,
      // takes them in that order (nextFd in runSet), so both sides must keep it. The parsed
      // InputSpec itself is dropped here.
      ReplayLoader ship = [&data](const std::string& file, int channel, std::shared_ptr<const Recording>& out,
                                  std::string& why) {
        if (!loadRecording(file, channel, out, why)) return false;
        UniqueFd fd = shipRecording(*out, why);
        if (!fd) return false;
        data.push_back(std::move(fd));
        return true;
      };
      if (!splitSetting(a, port, ch, signal, err) || !parseSignal(signal, in, ship, err)) {
        fprintf(stderr, "qel-kernel: set: %s\n", err.c_str());
        return kExitError;
      }
    }
  }
  if (data.size() > QELW_MAX_HANDLES) {
    fprintf(stderr, "qel-kernel: set: at most %u replay files in one command\n", QELW_MAX_HANDLES);
    return kExitError;
  }
  std::string dir = hostDirectory(o);
  auto c = WireClient::connect(dir);
  if (!c) {
    fprintf(stderr, "qel-kernel: no kernel host is running in %s\n", dir.c_str());
    return kExitError;
  }
  // Borrowed descriptors: data still owns them and must outlive the control call.
  std::vector<int> fds;
  for (const UniqueFd& fd : data) fds.push_back(fd.get());
  // Read before the stop is sent, since afterwards the lock may already be free and the pid
  // unknown. For other commands 0 skips the wait below.
  const pid_t host = o.command == "stop" ? lockHolder(dir) : 0;
  WireReply r = c->control(words, fds);
  if (r.error == kWireIoError) {
    fprintf(stderr, "qel-kernel: the host in %s did not answer\n", dir.c_str());
    return kExitError;
  }
  if (r.error != 0) {
    std::string why(r.out.begin(), r.out.end());
    fprintf(stderr, "qel-kernel: %s: %s\n", o.command.c_str(), why.empty() ? "refused" : why.c_str());
    return kExitError;
  }
  if (host > 0 && !waitForEnd(dir, host)) {
    fprintf(stderr, "qel-kernel: the host in %s is still running\n", dir.c_str());
    return kExitError;
  }
  if (!r.out.empty()) {
    std::string text(r.out.begin(), r.out.end());
    // The flush makes a failed write to stdout show in the exit status.
    if (printf("%s\n", text.c_str()) < 0 || fflush(stdout) != 0) return kExitError;
  }
  return kExitOk;
}

}  // namespace qelk
