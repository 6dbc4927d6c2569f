// bus.h - the host's ISA bus: port I/O to the cards on it and their interrupt lines.
//
// The bus holds its cards as card models (card_model.h), today the simulated cards.  Ports that
// no card decodes read all ones (an empty bus) and ignore writes.  The host never touches real
// hardware.
#ifndef QELK_BUS_H
#define QELK_BUS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "card_model.h"

namespace qelk {

inline constexpr uint32_t kMaxPort = 0xFFFF;
inline constexpr uint16_t kEmptyBusWord = 0xFFFF;
inline constexpr uint8_t kEmptyBusByte = 0xFF;
inline constexpr int kBusIrqLines = 16;  // interrupt lines of the ISA bus

class Bus {
 public:
  // Called with a line and the number of pulses a card raised on it.
  using IrqHandler = std::function<void(int line, CardModel& card, uint32_t pulses)>;
  using Cards = std::vector<std::unique_ptr<CardModel>>;

  explicit Bus(Cards cards);

  const Cards& cards() const { return cards_; }
  // The card whose ports hold port, or null.
  CardModel* cardAt(uint32_t port);
  // The card with exactly this base port, or null.
  CardModel* cardWithBase(uint32_t port);

  uint16_t inWord(uint32_t port, int64_t nowNs);
  void outWord(uint32_t port, uint16_t value, int64_t nowNs);
  uint8_t inByte(uint32_t port, int64_t nowNs);
  void outByte(uint32_t port, uint8_t value, int64_t nowNs);

  // Catches every card up to nowNs and delivers the interrupts they raised.
  void poll(int64_t nowNs);
  // Delivers interrupts raised so far (after port I/O); not re-entered from a handler.
  void deliver();
  // The earliest time a card may raise an interrupt, or -1.
  int64_t nextInterruptAt() const;

  void setIrqHandler(IrqHandler h) { irq_ = std::move(h); }

 private:
  Cards cards_;
  IrqHandler irq_;
  bool delivering_ = false;
};

}  // namespace qelk

#endif
