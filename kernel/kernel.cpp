// kernel.cpp - clients, device opening, request dispatch and interrupt routing.
#include "kernel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "card_slots.h"
#include "clock.h"
#include "devices.h"
#include "drv_interrupts.h"
#include "drv_time.h"
#include "drv_timers.h"
#include "fd_kind.h"
#include "printable.h"
#include "qelw32.h"
#include "qelw32_wire.h"

namespace qelk {

namespace {

// Keeps one record per open device channel and runs each request against the command table of the
// device that channel opened. addClient() makes the record, open() binds a device to it, and
// dispatch() refuses requests until that is done. The bus timer polls the cards, whose interrupts
// arrive through onIrq(); polls, dispatched commands and client removals then re-arm it for the
// next interrupt due.
constexpr int32_t kDefaultTimeSliceMs = 20;
constexpr int64_t kMinBusWakeNs = 50 * kNsPerUs;  // interrupts are batched at most this finely

}  // namespace

Kernel::Kernel(const Options& opts, EventLoop& loop)
    : timers_(std::make_unique<DrvTimers>()),
      intrs_(std::make_unique<IntrObjects>()),
      intervals_(std::make_unique<IntervalReqs>()),
      cardSlots_(std::make_unique<CardSlots>()),
      opts_(opts),
      loop_(loop),
      bus_(simulatedCards(opts.cards)) {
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
  c.comm = qel::printable(comm);  // printed by status, why and the log: never raw
  c.timeSlice = kDefaultTimeSliceMs;
  // Map nodes stay put, so the reference holds while other clients are added, until removeClient()
  // erases this one.
  return clients_[c.id] = std::move(c);
}

Client* Kernel::client(uint64_t id) {
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : &it->second;
}

void Kernel::removeClient(uint64_t id) {
  cardSlots_->removeOwner(id, now());
  timers_->removeOwner(id);
  intrs_->removeOwner(id);
  intervals_->removeOwner(id);
  registry_.removeOwner(id);
  clients_.erase(id);
  // What was removed may change when the next interrupt is due, so the timer is set again from
  // what is left.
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
  // The handler fills rs through the call; its output, follow-up and delays are kept only when it
  // needs no handles and reports no error.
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

// Channels of one process share a port, since pids are compared when the owners differ. If either
// client's record is gone, the port is refused.
bool Kernel::portAllowed(uint64_t clientId, uint32_t port) const {
  auto holder = registry_.exclusiveHolder(M_RES_PORT_RANGE, port);
  if (!holder || holder->owner == clientId) return true;
  auto me = clients_.find(clientId);
  auto them = clients_.find(holder->owner);
  return me != clients_.end() && them != clients_.end() && me->second.pid == them->second.pid;
}

void Kernel::rescheduleBus() {
  if (!busTimer_ || !busTimer_->ok()) return;
  int64_t t = bus_.nextInterruptAt();
  if (t < 0) {
    if (busTimer_->armed()) busTimer_->disarm();
    return;
  }
  // An interrupt due sooner than 50 us from now, or overdue, waits for that minimum: at now =
  // 1,000,000 ns, t = 1,010,000 arms the timer at 1,050,000.
  busTimer_->armAt(std::max(t, now() + kMinBusWakeNs));
}

void Kernel::onIrq(int line, CardModel& card, uint32_t pulses) {
  deliverToCardDevice(*this, line, card, pulses);
  deliverToIntrObjects(*this, line, pulses);
}

}  // namespace qelk
