// control_client.cpp - "qel-kernel set" and "qel-kernel fault": the words to the running host.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "control.h"
#include "options.h"
#include "qelw32_wire.h"
#include "replay_file.h"
#include "server.h"
#include "wire_client.h"

namespace qelk {

namespace {

// A memfd holding a recording's fine units, for the host.
UniqueFd shipRecording(const Recording& rec, std::string& err) {
  UniqueFd fd(memfd_create("qel-replay", MFD_CLOEXEC));
  const auto* p = reinterpret_cast<const char*>(rec.fine.data());
  size_t want = rec.fine.size() * sizeof(int32_t), put = 0;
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
  std::vector<int> fds;
  for (const UniqueFd& fd : data) fds.push_back(fd.get());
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
  return kExitOk;
}

}  // namespace qelk
