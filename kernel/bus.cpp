// bus.cpp - port decoding and interrupt delivery.
#include "bus.h"

namespace qelk {

namespace {
constexpr unsigned kByteShift = 8;
constexpr uint16_t kLowByte = 0x00FF;

// The offset of the word register that holds a port: both bytes of a register share it.
unsigned regOf(const CardModel& c, uint32_t port) { return (port - c.basePort()) & ~1u; }
}  // namespace

Bus::Bus(Cards cards) : cards_(std::move(cards)) {}

CardModel* Bus::cardAt(uint32_t port) {
  for (auto& c : cards_) {
    uint32_t base = c->basePort();
    if (port >= base && port < base + c->portCount()) return c.get();
  }
  return nullptr;
}

CardModel* Bus::cardWithBase(uint32_t port) {
  for (auto& c : cards_)
    if (c->basePort() == port) return c.get();
  return nullptr;
}

uint16_t Bus::inWord(uint32_t port, int64_t nowNs) {
  CardModel* c = cardAt(port);
  if (!c) return kEmptyBusWord;
  uint16_t v = c->readReg(regOf(*c, port), nowNs);
  deliver();
  return v;
}

void Bus::outWord(uint32_t port, uint16_t value, int64_t nowNs) {
  CardModel* c = cardAt(port);
  if (!c) return;
  c->writeReg(regOf(*c, port), value, nowNs);
  deliver();
}

// Byte access to a 16-bit register: the even port is its low byte, the odd port its high byte.
uint8_t Bus::inByte(uint32_t port, int64_t nowNs) {
  CardModel* c = cardAt(port);
  if (!c) return kEmptyBusByte;
  uint16_t v = c->readReg(regOf(*c, port), nowNs);
  deliver();
  return static_cast<uint8_t>((port & 1) ? v >> kByteShift : v & kLowByte);
}

void Bus::outByte(uint32_t port, uint8_t value, int64_t nowNs) {
  CardModel* c = cardAt(port);
  if (!c) return;
  unsigned reg = regOf(*c, port);
  uint16_t old = c->writeLatch(reg);
  uint16_t v = (port & 1) ? static_cast<uint16_t>((old & kLowByte) | (value << kByteShift))
                          : static_cast<uint16_t>((old & ~kLowByte) | value);
  c->writeReg(reg, v, nowNs);
  deliver();
}

void Bus::poll(int64_t nowNs) {
  for (auto& c : cards_) c->catchUp(nowNs);
  deliver();
}

void Bus::deliver() {
  if (delivering_) return;
  delivering_ = true;
  // A handler may do port I/O that raises more: loop until quiet, a bounded number of rounds
  // (a clear action that triggers a conversion would otherwise never end).
  constexpr int kMaxRounds = 8;
  for (int round = 0, more = 1; more && round < kMaxRounds; ++round) {
    more = false;
    for (auto& c : cards_) {
      uint32_t n = c->takeInterrupts();
      if (n == 0 || c->irqLine() < 0) continue;
      more = 1;
      if (irq_) irq_(c->irqLine(), *c, n);
    }
  }
  delivering_ = false;
}

int64_t Bus::nextInterruptAt() const {
  int64_t best = -1;
  for (auto& c : cards_) {
    int64_t t = c->nextInterruptAt();
    if (t >= 0 && (best < 0 || t < best)) best = t;
  }
  return best;
}

}  // namespace qelk
