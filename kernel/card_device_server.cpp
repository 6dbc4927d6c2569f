// card_device_server.cpp - the card device "KQ7420": takes simulated cards into service by card
// number, hands out their converted samples, and signals an event on the card's interrupt.
//
// A card number (1..16) is held by one connection at a time, and so is a card (its port):
// every request but the version names a card number this connection opened.  The id of the
// interrupt requests is the card number.
#include <algorithm>
#include <array>
#include <cstring>

#include "bus.h"
#include "drv_time.h"
#include "card_slots.h"
#include "clock.h"
#include "devices.h"
#include "call.h"
#include "host_context.h"
#include "qelw32.h"

namespace qelk {

namespace {

constexpr uint32_t kRegMax = 0xFFFF;  // a 16-bit register

// The card slot of a card number this connection holds, or null (the call failed).
CardSlot* heldCard(Call& c, int32_t cardNo) {
  if (cardNo < 1 || cardNo > M_KQ_CARD_NO_MAX) {
    c.fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CardSlot& s = c.host.cardSlots()[static_cast<size_t>(cardNo)];
  if (!s.open) {
    c.fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (s.owner != c.client.id) {
    c.fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return &s;
}

// Takes the card at `port` into service as card number cardNo with the user's line.
void openCard(Call& c) {
  CardDevCardCtb b{};
  if (!c.take(b)) return;
  if (b.cardNo < 1 || b.cardNo > M_KQ_CARD_NO_MAX || (b.irqNo != M_KQ_IRQ_NONE && (b.irqNo < 0 || b.irqNo >= kBusIrqLines)) ||
      b.port > kMaxPort)
    return c.fail(ERROR_INVALID_PARAMETER);
  HostContext& k = c.host;
  CardModel* card = k.bus().cardWithBase(b.port);
  if (!card) return c.fail(ERROR_GEN_FAILURE);  // no card answers there
  if (!k.portAllowed(c.client.id, b.port)) return c.fail(ERROR_ACCESS_DENIED);
  for (const CardSlot& s : k.cardSlots())
    if (s.open && s.card == card) return c.fail(ERROR_BUSY);
  CardSlot& s = k.cardSlots()[static_cast<size_t>(b.cardNo)];
  if (s.open) return c.fail(ERROR_BUSY);
  s = CardSlot{};
  s.open = true;
  s.owner = c.client.id;
  s.card = card;
  s.irqNo = b.irqNo;
  c.give(b);
}

// Takes the card out of service; its interrupt goes with it.
void closeCard(Call& c) {
  CardDevCardCtb b{};
  if (!c.take(b)) return;
  CardSlot* s = heldCard(c, b.cardNo);
  if (!s) return;
  CardSlots::close(*s, false, c.host.now());
  c.give(b);
}

// Connects the card's interrupt to an event: {card number, event handle, base port}.
void createIntr(Call& c) {
  CardDevIntrptCtb b{};
  if (!c.take(b)) return;
  CardSlot* s = heldCard(c, b.id);
  if (!s) return;
  if (b.data != s->card->basePort() || s->irqNo == M_KQ_IRQ_NONE || b.arg == 0) return c.fail(ERROR_INVALID_PARAMETER);
  if (s->hasIntr) return c.fail(ERROR_BUSY);
  UniqueFd ev = c.event(b.arg);
  if (c.needsHandles() || c.failed()) return;
  s->event = std::move(ev);
  s->hasIntr = true;
  s->armed = false;
  s->count = 0;
  s->status = 0;
  c.give(b);
}

void closeIntr(Call& c) {
  CardDevIntrptCtb b{};
  if (!c.take(b)) return;
  CardSlot* s = heldCard(c, b.id);
  if (!s) return;
  if (!s->hasIntr) return c.fail(ERROR_INVALID_HANDLE);
  s->hasIntr = false;
  s->armed = false;
  s->event.reset();
  c.give(b);
}

// Arms the interrupt; value is the control register copy in interrupt mode, else 0.
void enableIntr(Call& c) {
  CardDevIntrptCtb b{};
  if (!c.take(b)) return;
  CardSlot* s = heldCard(c, b.id);
  if (!s) return;
  s->armed = true;
  s->armValue = b.arg;
  c.give(b);
}

void disableIntr(Call& c) {
  CardDevIntrptCtb b{};
  if (!c.take(b)) return;
  CardSlot* s = heldCard(c, b.id);
  if (!s) return;
  s->armed = false;
  c.give(b);
}

// Word 2: the card's status register at the last counted interrupt; word 3: the count.
void getStatusIntr(Call& c) {
  CardDevIntrptCtb b{};
  if (!c.take(b)) return;
  CardSlot* s = heldCard(c, b.id);
  if (!s) return;
  b.data = s->status;
  b.count = s->count;
  c.give(b);
}

// The event is signalled when (count & mask) == 0 (0: at every interrupt).
void setCountMask(Call& c) {
  CardDevIntrptCtb b{};
  if (!c.take(b)) return;
  CardSlot* s = heldCard(c, b.id);
  if (!s) return;
  s->countMask = b.arg;
  c.give(b);
}

void setWorkData(Call& c) {
  CardDevIntrptCtb b{};
  if (!c.take(b)) return;
  CardSlot* s = heldCard(c, b.id);
  if (!s) return;
  if (b.arg >= M_CARD_DEV_WORK_WORDS) return c.fail(ERROR_INVALID_PARAMETER);
  s->work[b.arg] = b.data;
  c.give(b);
}

void getWorkData(Call& c) {
  CardDevIntrptCtb b{};
  if (!c.take(b)) return;
  CardSlot* s = heldCard(c, b.id);
  if (!s) return;
  if (b.arg >= M_CARD_DEV_WORK_WORDS) return c.fail(ERROR_INVALID_PARAMETER);
  b.data = s->work[b.arg];
  c.give(b);
}

// Drains up to min(max, 1024, room in the output buffer) samples, oldest first.
void readAin(Call& c) {
  CardDevReadAinCtb b{};
  if (!c.takeBytes(&b, sizeof b, M_CARD_DEV_READ_AIN_OUT_SIZE)) return;
  CardSlot* s = heldCard(c, b.cardNo);
  if (!s) return;
  if (b.max < 0) return c.fail(ERROR_INVALID_PARAMETER);
  uint32_t room = (c.outLen() - static_cast<uint32_t>(sizeof b)) / sizeof(uint16_t);
  uint32_t want = std::min({static_cast<uint32_t>(b.max), uint32_t{M_CARD_DEV_READ_AIN_MAX}, room});
  std::array<uint8_t, M_CARD_DEV_READ_AIN_OUT_SIZE> out{};
  std::array<uint16_t, M_CARD_DEV_READ_AIN_MAX> samples{};
  size_t got = s->card->drain(std::span<uint16_t>(samples.data(), want), c.host.now());
  b.got = static_cast<int32_t>(got);
  memcpy(out.data(), &b, sizeof b);
  memcpy(out.data() + sizeof b, samples.data(), got * sizeof(uint16_t));  // little-endian host
  c.giveBytes(out.data(), sizeof b + got * sizeof(uint16_t));
}

// Writes `old`, flushes the samples, waits `settle` us, writes `new`.
void writeControl(Call& c) {
  CardDevControlCtb b{};
  if (!c.take(b)) return;
  CardSlot* s = heldCard(c, b.cardNo);
  if (!s) return;
  if (b.settle > kMaxDelayUs || b.oldCtl > kRegMax || b.newCtl > kRegMax) return c.fail(ERROR_INVALID_PARAMETER);
  HostContext& k = c.host;
  CardModel* card = s->card;
  uint32_t port = card->basePort();
  k.bus().outWord(port, static_cast<uint16_t>(b.oldCtl), k.now());
  card->flush();
  int64_t until = k.now() + static_cast<int64_t>(b.settle) * kNsPerUs;
  c.give(b);
  uint16_t newCtl = static_cast<uint16_t>(b.newCtl);
  if (b.settle == 0) {
    k.bus().outWord(port, newCtl, k.now());
    return;
  }
  // Never a busy wait in the loop: other clients are served while the card settles.
  // The holder may release the card meanwhile (on its socket while its slot waits, or the
  // other way round) and another take it: the value goes only to a card it still holds.
  const size_t slot = static_cast<size_t>(b.cardNo);
  const uint64_t owner = c.client.id;
  c.defer(until, [&k, slot, owner, card, port, newCtl](Result& rs) {
    const CardSlot& held = k.cardSlots()[slot];
    if (!held.open || held.owner != owner || held.card != card) {
      rs.error = ERROR_INVALID_HANDLE;
      rs.out.clear();
      return;
    }
    k.bus().outWord(port, newCtl, k.now());
  });
}

constexpr Command kCard[] = {
    {M_CARD_DEV_CODE_GET_VERSION, getVersion},
    {M_CARD_DEV_CODE_OPEN_CARD, openCard},
    {M_CARD_DEV_CODE_CLOSE_CARD, closeCard},
    {M_CARD_DEV_CODE_CREATE_INTRPT, createIntr},
    {M_CARD_DEV_CODE_CLOSE_INTRPT, closeIntr},
    {M_CARD_DEV_CODE_ENABLE_INTRPT, enableIntr},
    {M_CARD_DEV_CODE_DISABLE_INTRPT, disableIntr},
    {M_CARD_DEV_CODE_GET_STATUS_INTRPT, getStatusIntr},
    {M_CARD_DEV_CODE_SET_COUNT_MASK_INTRPT, setCountMask},
    {M_CARD_DEV_CODE_SET_WORK_DATA, setWorkData},
    {M_CARD_DEV_CODE_GET_WORK_DATA, getWorkData},
    {M_CARD_DEV_CODE_READ_AIN, readAin},
    {M_CARD_DEV_CODE_WRITE_CONTROL, writeControl},
};

}  // namespace

std::span<const Command> cardCommands() { return kCard; }

void CardSlots::close(CardSlot& s, bool resetCard, int64_t now) {
  // A card left by a vanished process goes back to its power-on state, so the next user's
  // probe finds it idle.
  if (resetCard && s.card) s.card->reset(now);
  s = CardSlot{};
}

void CardSlots::removeOwner(uint64_t owner, int64_t now) {
  for (CardSlot& s : slots_)
    if (s.open && s.owner == owner) close(s, true, now);
}

// Counts and signals the card's interrupt when it is connected, armed and on the user's line.
void deliverToCardDevice(HostContext& k, int line, CardModel& card, uint32_t pulses) {
  for (CardSlot& s : k.cardSlots()) {
    if (!s.open || s.card != &card || !s.hasIntr || !s.armed || s.irqNo != line) continue;
    // In interrupt mode the card interrupts once per pass and stays disarmed until re-armed.
    bool oneShot = (card.control() & M_KQ_CTL_IRQ_MODE) != 0;
    uint32_t n = oneShot ? 1 : pulses;
    bool hit = countMaskHit(s.count, n, s.countMask);
    s.count += n;
    s.status = card.status();
    if (oneShot) s.armed = false;
    if (hit) signalEvent(s.event);
  }
}

}  // namespace qelk
