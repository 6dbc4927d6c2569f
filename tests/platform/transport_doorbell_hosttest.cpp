// A client's doorbell cannot take the host: a semaphore-mode eventfd is refused at attach (its
// count would be read out one by one), and a counter rung to its limit, or without pause, costs
// one read and leaves the others served.  Nor can its reply bell: made blocking and full, it
// gets that client dropped, not the host stuck.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "transport_util.h"
#include "wire_request.h"

namespace qelk {
namespace {

using namespace fastpath;

constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr uint64_t kHugeCount = 0xFFFFFFFFFFFFFFFEull;  // an eventfd's largest count
constexpr uint64_t kRing = 1;
constexpr int kOthersRequests = 200;

UniqueFd slotMemfd() {
  UniqueFd fd(memfd_create("qel-slot", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd || ftruncate(fd.get(), sizeof(QelwShmSlot)) != 0 || fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) return {};
  return fd;
}

// An open NT channel on a raw connection.
std::optional<WireClient> openChannel(const std::string& dir) {
  auto c = WireClient::connect(dir);
  if (c && c->open(M_NTD_COMD_DEVICE) != 0) return std::nullopt;
  return c;
}

uint32_t attach(WireClient& c, int mem, int bell) {
  QelwShmAttach a{QELW_MAGIC, QELW_VERSION, QELW_MSG_SHM, sizeof(QelwShmSlot)};
  int fds[] = {mem, bell};
  EXPECT_TRUE(c.sendRaw(std::span(reinterpret_cast<const uint8_t*>(&a), sizeof a), fds));
  return c.receive().error;
}

// Another client's requests are all answered.
void othersAreServed(const std::string& dir) {
  auto other = openChannel(dir);
  ASSERT_TRUE(other);
  for (int i = 0; i < kOthersRequests; ++i) {
    NtdGetVerCtb v{};
    ASSERT_EQ(other->ctl(M_NTD_CODE_GET_VERSION, v), 0u) << "request " << i;
    ASSERT_EQ(v.version, 0x0203);
  }
}

TEST(Doorbell, ASemaphoreModeDoorbellIsRefused) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready()) << host.error();
  struct Case {
    const char* what;
    int flags;
    uint64_t count;  // written before the attach
  } cases[] = {
      {"semaphore mode", EFD_SEMAPHORE, 0},
      {"semaphore mode, rung to its limit", EFD_SEMAPHORE, kHugeCount},
      {"semaphore mode, non-blocking", EFD_SEMAPHORE | EFD_NONBLOCK, kRing},
  };
  for (const Case& c : cases) {
    auto ch = openChannel(host.dir());
    ASSERT_TRUE(ch) << c.what;
    UniqueFd mem = slotMemfd();
    UniqueFd bell(eventfd(0, EFD_CLOEXEC | c.flags));
    ASSERT_TRUE(mem && bell);
    if (c.count) {
      ASSERT_EQ(write(bell.get(), &c.count, sizeof c.count), 8);
    }
    EXPECT_EQ(attach(*ch, mem.get(), bell.get()), ERROR_INVALID_PARAMETER) << c.what;
    // Ringing it after the refusal reaches nobody.
    (void)!write(bell.get(), &kHugeCount, sizeof kHugeCount);
    othersAreServed(host.dir());
  }
  EXPECT_EQ(kill(host.pid(), 0), 0);
}

TEST(Doorbell, ACounterRungToItsLimitOrWithoutPauseLeavesOthersServed) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready()) << host.error();
  auto ch = openChannel(host.dir());
  ASSERT_TRUE(ch);
  UniqueFd mem = slotMemfd();
  UniqueFd bell(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_TRUE(mem && bell);
  ASSERT_EQ(attach(*ch, mem.get(), bell.get()), 0u);
  ASSERT_EQ(write(bell.get(), &kHugeCount, sizeof kHugeCount), 8);
  othersAreServed(host.dir());
  std::atomic<bool> stop{false};
  std::thread ringer([&] {
    while (!stop.load()) (void)!write(bell.get(), &kRing, sizeof kRing);
  });
  othersAreServed(host.dir());
  stop = true;
  ringer.join();
  EXPECT_EQ(kill(host.pid(), 0), 0);
}

struct MappedSlot {
  explicit MappedSlot(int fd) {
    void* p = mmap(nullptr, sizeof(QelwShmSlot), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    slot = p == MAP_FAILED ? nullptr : static_cast<QelwShmSlot*>(p);
  }
  ~MappedSlot() {
    if (slot) munmap(slot, sizeof *slot);
  }
  MappedSlot(const MappedSlot&) = delete;
  MappedSlot& operator=(const MappedSlot&) = delete;
  QelwShmSlot* slot;
};

TEST(Doorbell, AReplyBellMadeBlockingDropsItsClientAndTheHostStillEndsOnSigterm) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready()) << host.error();
  auto ch = openChannel(host.dir());
  ASSERT_TRUE(ch);
  UniqueFd mem = slotMemfd();
  UniqueFd bell(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  UniqueFd replyBell(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_TRUE(mem && bell && replyBell);
  QelwShmAttach a{QELW_MAGIC, QELW_VERSION, QELW_MSG_SHM, sizeof(QelwShmSlot)};
  int fds[] = {mem.get(), bell.get(), replyBell.get()};
  ASSERT_TRUE(ch->sendRaw(std::span(reinterpret_cast<const uint8_t*>(&a), sizeof a), fds));
  ASSERT_EQ(ch->receive().error, 0u);
  MappedSlot m(mem.get());
  ASSERT_TRUE(m.slot);
  // The open file is shared: the flag cleared here is cleared for the host, and a full
  // counter makes its next ring wait for a read that never comes.
  ASSERT_EQ(write(replyBell.get(), &kHugeCount, sizeof kHugeCount), 8);
  int fl = fcntl(replyBell.get(), F_GETFL);
  ASSERT_EQ(fcntl(replyBell.get(), F_SETFL, fl & ~O_NONBLOCK), 0);
  std::atomic_ref<uint32_t>(m.slot->clientSleeps).store(1);
  NtdGetVerCtb v{};
  QelwRequest rq = qeltest::wireRequest(M_NTD_CODE_GET_VERSION, sizeof v, sizeof v);
  memcpy(m.slot->data, &v, sizeof v);
  memcpy(&m.slot->head.request, &rq, sizeof rq);
  std::atomic_ref<uint32_t>(m.slot->state).store(QELW_SHM_REQUEST);
  ASSERT_EQ(write(bell.get(), &kRing, sizeof kRing), 8);
  othersAreServed(host.dir());
  EXPECT_NE(ch->ctl(M_NTD_CODE_GET_VERSION, v), 0u) << "the client that made its bell blocking is dropped";
  ASSERT_EQ(kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.wait(5000), 0) << "the host ends on SIGTERM";
}

}  // namespace
}  // namespace qelk
