// transport_scribbler MS SEED: opens the command driver on the fast path, then for MS
// milliseconds writes random bytes over its own shared slot at random times, hands the host
// random requests and rings its doorbell.  Exits 0 after scribbling, 3 without a slot to
// scribble on.  It never waits for an answer: what it wrote may make its own requests fail.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol.h"
#include "qelw32.h"
#include "qelw32_wire.h"

namespace {

constexpr int kExitNoSlot = 3;
constexpr int kExitUsage = 2;
constexpr char kSlotMapName[] = "memfd:qel-slot";
constexpr char kEventFdLink[] = "anon_inode:[eventfd]";
constexpr uint32_t kMaxCommandIndex = 90;
constexpr size_t kMaxScribble = 256;
constexpr int kMaxPauseUs = 300;
constexpr uint64_t kRing = 1;

// The start of this process's slot mapping, or null.
QelwShmSlot* findSlot() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(kSlotMapName) == std::string::npos) continue;
    return reinterpret_cast<QelwShmSlot*>(std::strtoull(line.c_str(), nullptr, 16));
  }
  return nullptr;
}

// The eventfds of this process: the doorbell is among them.
std::vector<int> eventFds() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  while (dirent* e = readdir(d)) {
    char link[64] = {};
    std::string path = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n > 0 && std::strcmp(link, kEventFdLink) == 0) fds.push_back(std::atoi(e->d_name));
  }
  closedir(d);
  return fds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: transport_scribbler MS SEED\n");
    return kExitUsage;
  }
  int ms = std::atoi(argv[1]);
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
  HANDLE h = CreateFileA("\\\\.\\PXNDRV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  QelwShmSlot* slot = h == INVALID_HANDLE_VALUE ? nullptr : findSlot();
  std::vector<int> bells = eventFds();
  if (!slot || bells.empty()) return kExitNoSlot;
  auto* raw = reinterpret_cast<uint8_t*>(slot);
  std::atomic_ref<uint32_t> state(slot->state);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    switch (rng() % 4) {
      case 0: {  // random bytes anywhere, the hand-off words included
        size_t len = 1 + rng() % kMaxScribble;
        size_t at = rng() % (sizeof(QelwShmSlot) - len);
        for (size_t i = 0; i < len; ++i) raw[at + i] = static_cast<uint8_t>(rng());
        break;
      }
      case 1: {  // a random request, often with a real code and lengths of any size
        QelwRequest r{};
        r.magic = rng() % 8 ? QELW_MAGIC : rng();
        r.version = rng() % 8 ? QELW_VERSION : static_cast<uint16_t>(rng());
        r.kind = rng() % 8 ? static_cast<uint16_t>(QELW_MSG_REQUEST) : static_cast<uint16_t>(rng());
        r.code = rng() % 2 ? M_NTD_CTL_CODE(rng() % kMaxCommandIndex) : rng();
        r.inLen = rng() % 2 ? rng() % 64 : rng();
        r.outLen = rng() % 2 ? rng() % 64 : rng();
        r.outInit = rng() % 4 ? 0 : (rng() % 2 ? r.outLen : rng());
        r.handleCnt = rng() % 4 ? 0 : rng();
        std::memcpy(&slot->head.request, &r, sizeof r);
        for (size_t i = 0; i < 64; ++i) slot->data[i] = static_cast<uint8_t>(rng());
        state.store(QELW_SHM_REQUEST);
        for (int fd : bells) (void)!write(fd, &kRing, sizeof kRing);
        break;
      }
      case 2:  // the state alone, then the doorbell
        state.store(rng() % 2 ? QELW_SHM_REQUEST : rng());
        for (int fd : bells) (void)!write(fd, &kRing, sizeof kRing);
        break;
      default:
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % kMaxPauseUs));
    }
  }
  return 0;
}
