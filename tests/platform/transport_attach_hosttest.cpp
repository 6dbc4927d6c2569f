// The host's side of the fast path, spoken to directly: it offers the slot on a successful
// open, takes only a sealed memfd of the slot's size with an eventfd doorbell, once per
// connection, and then answers requests written into the slot exactly as on the socket.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "transport_util.h"
#include "wire_request.h"

namespace qelk {
namespace {

using namespace fastpath;
using qeltest::wireRequest;

// Talks to a freshly launched host over a raw connection, without the platform's own client code
// in between. A channel is opened with openRaw first, then attachRaw offers the descriptors for
// the shared slot. RawSlot builds on that: it maps a sealed memfd, attaches it, and trades
// requests and replies through the slot's state word. The tests that provoke refusals follow them
// with a good request, to show that the channel survived.
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
constexpr auto kReplyWithin = std::chrono::seconds(5);
constexpr uint64_t kRing = 1;

// The zeroed struct and the copy limit of one less than the field keep the name terminated. The
// whole reply is returned because callers look at its flags as well as its error.
WireReply openRaw(WireClient& c, const char* name) {
  QelwOpen o{};
  o.magic = QELW_MAGIC;
  o.version = QELW_VERSION;
  o.kind = QELW_MSG_OPEN;
  strncpy(o.name, name, sizeof o.name - 1);
  EXPECT_TRUE(c.sendRaw(std::span(reinterpret_cast<const uint8_t*>(&o), sizeof o)));
  return c.receive();
}

// The size is what the message claims and is independent of the memfd's real length, so a test can
// make the two disagree, as the "wrong size field" case does with 4096.
uint32_t attachRaw(WireClient& c, std::span<const int> fds, uint32_t size = sizeof(QelwShmSlot)) {
  QelwShmAttach a{QELW_MAGIC, QELW_VERSION, QELW_MSG_SHM, size};
  EXPECT_TRUE(c.sendRaw(std::span(reinterpret_cast<const uint8_t*>(&a), sizeof a), fds));
  return c.receive().error;
}

// The length must be set before the seals, since F_SEAL_GROW and F_SEAL_SHRINK would make the
// ftruncate fail. With seals at 0 the file stays unsealed. Any failing step gives an empty
// UniqueFd, which callers test for.
UniqueFd memfd(off_t size, unsigned seals) {
  UniqueFd fd(memfd_create("qel-slot", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd || ftruncate(fd.get(), size) != 0 || (seals && fcntl(fd.get(), F_ADD_SEALS, seals) != 0)) return {};
  return fd;
}

TEST(Attach, TheHostOffersTheSlotOnlyOnASuccessfulOpen) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready()) << host.error();
  auto good = WireClient::connect(host.dir());
  ASSERT_TRUE(good);
  WireReply r = openRaw(*good, M_NTD_COMD_DEVICE);
  EXPECT_EQ(r.error, 0u);
  EXPECT_NE(r.flags & QELW_REPLY_SHM, 0u);
  auto bad = WireClient::connect(host.dir());
  ASSERT_TRUE(bad);
  r = openRaw(*bad, "NOSUCHDEV");
  EXPECT_EQ(r.error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(r.flags & QELW_REPLY_SHM, 0u);
}

TEST(Attach, TheHostRefusesFdsThatAreNotASealedSlotAndADoorbell) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready()) << host.error();
  auto c = WireClient::connect(host.dir());
  ASSERT_TRUE(c);
  ASSERT_EQ(openRaw(*c, M_NTD_COMD_DEVICE).error, 0u);
  UniqueFd bell(eventfd(0, EFD_CLOEXEC));
  UniqueFd unsealed = memfd(sizeof(QelwShmSlot), 0);
  // Correct in size, but without F_SEAL_SHRINK. If such a file were cut short, touching the lost
  // pages of a mapping would raise SIGBUS in the process that mapped it. F_SEAL_SEAL also stops
  // the missing seal from being added later.
  UniqueFd shrinkable = memfd(sizeof(QelwShmSlot), F_SEAL_GROW | F_SEAL_SEAL);
  // The seals are right and the message will claim the full size, so only a look at the file's
  // real length can reveal this one.
  UniqueFd small = memfd(sizeof(QelwShmSlot) / 2, kSeals);
  UniqueFd good = memfd(sizeof(QelwShmSlot), kSeals);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  UniqueFd pipeR(pipeFds[0]), pipeW(pipeFds[1]);
  ASSERT_TRUE(bell && unsealed && shrinkable && small && good);
  struct Bad {
    const char* what;
    std::vector<int> fds;
    uint32_t size;
  } cases[] = {
      {"unsealed memfd", {unsealed.get(), bell.get()}, sizeof(QelwShmSlot)},
      {"memfd that can shrink", {shrinkable.get(), bell.get()}, sizeof(QelwShmSlot)},
      {"memfd of the wrong size", {small.get(), bell.get()}, sizeof(QelwShmSlot)},
      {"pipe as the doorbell", {good.get(), pipeW.get()}, sizeof(QelwShmSlot)},
      {"pipe as the slot", {pipeR.get(), bell.get()}, sizeof(QelwShmSlot)},
      {"one fd", {good.get()}, sizeof(QelwShmSlot)},
      {"no fds", {}, sizeof(QelwShmSlot)},
      {"pipe as the reply bell", {good.get(), bell.get(), pipeW.get()}, sizeof(QelwShmSlot)},
      {"four fds", {good.get(), bell.get(), bell.get(), bell.get()}, sizeof(QelwShmSlot)},
      {"wrong size field", {good.get(), bell.get()}, 4096},
  };
  // The cases share one connection, so each refusal must also leave the channel fit to receive the
  // next attach.
  for (const Bad& b : cases) EXPECT_EQ(attachRaw(*c, b.fds, b.size), ERROR_INVALID_PARAMETER) << b.what;
  // Still an open channel on the socket, and the good pair is still taken afterwards.
  NtdGetVerCtb v{};
  EXPECT_EQ(c->ctl(M_NTD_CODE_GET_VERSION, v), 0u);
  EXPECT_EQ(v.version, 0x0203);
  int pair[] = {good.get(), bell.get()};
  EXPECT_EQ(attachRaw(*c, pair), 0u);
  // The same descriptors were accepted a moment ago, so only the slot already attached can be the
  // reason for this refusal.
  EXPECT_EQ(attachRaw(*c, pair), ERROR_INVALID_PARAMETER) << "a second slot";
  // Signal 0 delivers nothing and just tests that the process exists.
  EXPECT_EQ(kill(host.pid(), 0), 0);
}

// Writes one request into the slot and waits for the reply the way the platform does.
class RawSlot {
 public:
  // If the memfd or the mapping fails, slot_ stays null and attached_ false. Tests must check
  // attached() before using call(), which writes through slot_ unconditionally.
  explicit RawSlot(WireClient& c) : mem_(memfd(sizeof(QelwShmSlot), kSeals)), bell_(eventfd(0, EFD_CLOEXEC)) {
    void* p = mmap(nullptr, sizeof(QelwShmSlot), PROT_READ | PROT_WRITE, MAP_SHARED, mem_.get(), 0);
    if (p != MAP_FAILED) slot_ = static_cast<QelwShmSlot*>(p);
    int fds[] = {mem_.get(), bell_.get()};
    attached_ = slot_ && attachRaw(c, fds) == 0;
  }
  ~RawSlot() {
    if (slot_) munmap(slot_, sizeof *slot_);
  }
  bool attached() const { return attached_; }

  // The reply header, with its data in out; error kWireIoError when none came.
  QelwReply call(const QelwRequest& rq, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    // The copy follows the real length of data, not the length in rq, so a header can claim
    // 0xFFFFFFFF bytes while only a few are written.
    memcpy(slot_->data, data.data(), data.size());
    memcpy(&slot_->head.request, &rq, sizeof rq);
    std::atomic_ref<uint32_t> state(slot_->state);
    // This store publishes the request, so the data and header must already be in place: the host
    // may read them as soon as it sees the new state.
    state.store(QELW_SHM_REQUEST);
    // The sleep flag is read after the store. Read earlier, it could show the host awake just
    // before it goes to sleep, and the request would then wait without a ring.
    if (std::atomic_ref<uint32_t>(slot_->hostSleeps).load()) (void)!write(bell_.get(), &kRing, sizeof kRing);
    auto end = std::chrono::steady_clock::now() + kReplyWithin;
    // Polling in short naps with a deadline turns a host that never answers into a failed test,
    // not a hang.
    while (state.load() != QELW_SHM_REPLY && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    QelwReply rep{};
    rep.error = kWireIoError;
    // The loop ends on a reply or on the deadline, so the state has to be looked at again to tell
    // which.
    if (state.load() != QELW_SHM_REPLY) return rep;
    memcpy(&rep, &slot_->head.reply, sizeof rep);
    // The length comes from shared memory, so it is capped at the size of the data area before
    // being used as a range.
    out.assign(slot_->data, slot_->data + std::min<uint32_t>(rep.outLen, QELW_MAX_DATA));
    return rep;
  }

 private:
  UniqueFd mem_, bell_;
  QelwShmSlot* slot_ = nullptr;
  bool attached_ = false;
};

TEST(Attach, RequestsInTheSlotAreCheckedAsOnTheSocket) {
  qeltest::HostLauncher host;
  ASSERT_TRUE(host.ready()) << host.error();
  auto c = WireClient::connect(host.dir());
  ASSERT_TRUE(c);
  ASSERT_EQ(openRaw(*c, M_NTD_COMD_DEVICE).error, 0u);
  RawSlot slot(*c);
  ASSERT_TRUE(slot.attached());
  NtdGetVerCtb v{};
  std::span<const uint8_t> vb(reinterpret_cast<const uint8_t*>(&v), sizeof v);
  std::vector<uint8_t> out;
  // A valid request goes first, so the errors below cannot be blamed on a slot that never worked.
  QelwReply r = slot.call(wireRequest(M_NTD_CODE_GET_VERSION, sizeof v, sizeof v), vb, out);
  ASSERT_EQ(r.error, 0u);
  ASSERT_EQ(r.outLen, sizeof v);
  memcpy(&v, out.data(), sizeof v);
  EXPECT_EQ(v.version, 0x0203);

  struct Bad {
    const char* what;
    QelwRequest rq;
    uint32_t error;
  } cases[] = {
      {"bad magic", [] { auto q = wireRequest(M_NTD_CODE_GET_VERSION, 4, 4); q.magic = 0; return q; }(), ERROR_INVALID_PARAMETER},
      {"bad kind", [] { auto q = wireRequest(M_NTD_CODE_GET_VERSION, 4, 4); q.kind = QELW_MSG_SHM; return q; }(), ERROR_INVALID_PARAMETER},
      {"input past the limit", wireRequest(M_NTD_CODE_GET_VERSION, QELW_MAX_DATA + 1, 4), ERROR_INVALID_PARAMETER},
      {"huge input", wireRequest(M_NTD_CODE_GET_VERSION, 0xFFFFFFFFu, 4), ERROR_INVALID_PARAMETER},
      {"output past the limit", wireRequest(M_NTD_CODE_GET_VERSION, 4, QELW_MAX_DATA + 1), ERROR_INVALID_PARAMETER},
      {"odd output content", [] { auto q = wireRequest(M_NTD_CODE_GET_VERSION, 4, 4); q.outInit = 3; return q; }(), ERROR_INVALID_PARAMETER},
      {"handles without fds", [] { auto q = wireRequest(M_NTD_CODE_GET_VERSION, 4, 4); q.handleCnt = 1; return q; }(), ERROR_INVALID_PARAMETER},
      {"unknown code", wireRequest(M_NTD_CTL_CODE(99), 4, 4), kErrInvalidFunction},
  };
  for (const Bad& b : cases) {
    r = slot.call(b.rq, vb, out);
    EXPECT_EQ(r.error, b.error) << b.what;
    // A refused request must carry no data, even where the output size it asked for was valid.
    EXPECT_EQ(r.outLen, 0u) << b.what;
  }
  // An event the host has no fd for: "needs handles", answered in the slot.
  ComdNtdTimerCtb t{0, kTimerOneShot, 1000, 0, 0, 0, 0x44};
  r = slot.call(wireRequest(M_NTD_CODE_CREATE_TIMER, sizeof t, sizeof t),
                std::span(reinterpret_cast<const uint8_t*>(&t), sizeof t), out);
  EXPECT_EQ(r.error, QELW_NEED_HANDLES);
  ASSERT_EQ(r.needCnt, 1u);
  // The reply names the handle value it lacks, here the 0x44 from the timer block, so the caller
  // knows which descriptor to supply.
  EXPECT_EQ(r.need[0], 0x44u);
  // The socket still serves the same channel.
  EXPECT_EQ(c->ctl(M_NTD_CODE_GET_VERSION, v), 0u);
}

}  // namespace
}  // namespace qelk
