// kernel.cpp - clients, device opening, request dispatch and interrupt routing.
#include "kernel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "devices.h"
#include "fd_kind.h"
#include "qelw32.h"
#include "qelw32_wire.h"

namespace qelk {

namespace {

constexpr int32_t kDefaultTimeSliceMs = 20;
constexpr int64_t kMinBusWakeNs = 50 * kNsPerUs;  // interrupts are batched at most this finely

}  // namespace

bool Call::takeBytes(void* block, uint32_t size, uint32_t outMax) {
  // NT and the card device: the block is the input and the output buffer.  Windows 95: the
  // request has no input and carries the output buffer's content instead.
  const bool inOutput = client.device->blockInOutput;
  std::span<const uint8_t> src = inOutput ? rq_.outInit : rq_.in;
  bool ok = src.size() == size && rq_.outLen >= size && rq_.outLen <= outMax &&
            (!inOutput || rq_.in.empty());
  if (!ok) {
    fail(ERROR_INVALID_PARAMETER);
    return false;
  }
  memcpy(block, src.data(), size);
  return true;
}

void Call::giveBytes(const void* p, size_t n) {
  n = std::min<size_t>(n, rq_.outLen);
  const auto* b = static_cast<const uint8_t*>(p);
  rs_.out.assign(b, b + n);
}

UniqueFd Call::event(uint32_t h) {
  for (size_t i = 0; i < rq_.handles.size() && i < rq_.fds.size(); ++i) {
    if (rq_.handles[i] != h || !rq_.fds[i]) continue;
    UniqueFd fd = std::move(rq_.fds[i]);
    if (!isEventFd(fd.get())) {
      fail(ERROR_INVALID_HANDLE);
      return {};
    }
    // Never block the host on a client's event, whatever the client did to its counter.
    int fl = fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ((fl & O_NONBLOCK) == 0 && fcntl(fd.get(), F_SETFL, fl | O_NONBLOCK) != 0)) {
      fail(ERROR_INVALID_HANDLE);
      return {};
    }
    return fd;
  }
  if (rs_.need.size() < QELW_MAX_HANDLES) rs_.need.push_back(h);
  return {};
}

Kernel::Kernel(const Options& opts, EventLoop& loop) : opts_(opts), loop_(loop), bus_(simulatedCards(opts.cards)) {
  bus_.setIrqHandler([this](int line, CardModel& card, uint32_t pulses) { onIrq(line, card, pulses); });
  busTimer_ = std::make_unique<Timer>(loop_, [this] {
    bus_.poll(now());
    rescheduleBus();
  });
}

Kernel::~Kernel() = default;

int64_t Kernel::now() const { return monoNs(); }

Client& Kernel::addClient(pid_t pid, uid_t uid, std::string comm) {
  Client c;
  c.id = ++lastClientId_;
  c.pid = pid;
  c.uid = uid;
  c.comm = std::move(comm);
  c.timeSlice = kDefaultTimeSliceMs;
  return clients_[c.id] = std::move(c);
}

Client* Kernel::client(uint64_t id) {
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : &it->second;
}

void Kernel::removeClient(uint64_t id) {
  cardSlots_.removeOwner(id, now());
  timers_.removeOwner(id);
  intrs_.removeOwner(id);
  intervals_.removeOwner(id);
  registry_.removeOwner(id);
  clients_.erase(id);
  rescheduleBus();
}

uint32_t Kernel::open(Client& c, const char* name) {
  const Device* d = findDevice(name);
  if (!d) return ERROR_FILE_NOT_FOUND;
  c.device = d;
  return 0;
}

Result Kernel::dispatch(Client& c, const Request& rq) {
  Result rs;
  if (!c.device) {
    rs.error = ERROR_INVALID_HANDLE;
    return rs;
  }
  const std::span<const Command> table = c.device->commands();
  auto it = std::find_if(table.begin(), table.end(), [&](const Command& cmd) { return cmd.code == rq.code; });
  if (it == table.end()) {
    rs.error = kErrInvalidFunction;
    return rs;
  }
  Call call(*this, c, rq, rs);
  it->fn(call);
  if (!rs.need.empty()) {
    // Nothing was done: the client repeats the request with the handles' fds.
    rs.error = QELW_NEED_HANDLES;
    rs.out.clear();
    rs.then = nullptr;
    rs.deferUntil = 0;
    rs.holdUntil = 0;
  } else if (rs.error != 0) {
    rs.out.clear();
    rs.then = nullptr;
    rs.deferUntil = 0;
    rs.holdUntil = 0;
  }
  rescheduleBus();
  return rs;
}

bool Kernel::portAllowed(uint64_t clientId, uint32_t port) const {
  auto holder = registry_.exclusiveHolder(M_RES_PORT_RANGE, port);
  if (!holder || holder->owner == clientId) return true;
  auto me = clients_.find(clientId);
  auto them = clients_.find(holder->owner);
  return me != clients_.end() && them != clients_.end() && me->second.pid == them->second.pid;
}

void Kernel::signal(const UniqueFd& fd) {
  if (!fd) return;
  uint64_t one = 1;
  ssize_t r = write(fd.get(), &one, sizeof one);  // EAGAIN: the counter is full, it is set
  (void)r;
}

void Kernel::rescheduleBus() {
  if (!busTimer_ || !busTimer_->ok()) return;
  int64_t t = bus_.nextInterruptAt();
  if (t < 0) {
    if (busTimer_->armed()) busTimer_->disarm();
    return;
  }
  busTimer_->armAt(std::max(t, now() + kMinBusWakeNs));
}

void Kernel::onIrq(int line, CardModel& card, uint32_t pulses) {
  deliverToCardDevice(*this, line, card, pulses);
  deliverToIntrObjects(*this, line, pulses);
}

bool countMaskHit(uint32_t count, uint32_t pulses, uint32_t mask) {
  if (mask == 0) return pulses > 0;
  constexpr uint32_t kMaxScan = 1u << 16;
  if (pulses > kMaxScan) return true;
  for (uint32_t i = 1; i <= pulses; ++i)
    if (((count + i) & mask) == 0) return true;
  return false;
}

}  // namespace qelk
