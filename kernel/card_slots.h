// card_slots.h - the card device's state: which connection holds which card number (1..16),
// the simulated card behind it and that card's interrupt connection.
#ifndef QELK_CARD_SLOTS_H
#define QELK_CARD_SLOTS_H

#include <array>
#include <cstdint>

#include "protocol.h"
#include "card_model.h"
#include "unique_fd.h"

namespace qelk {

class HostContext;

// The card device's state of one card number.
struct CardSlot {
  bool open = false;
  uint64_t owner = 0;
  CardModel* card = nullptr;
  int irqNo = M_KQ_IRQ_NONE;   // the line the user gave
  bool hasIntr = false;
  UniqueFd event;
  bool armed = false;
  uint32_t armValue = 0;
  uint32_t countMask = 0;
  uint32_t count = 0;
  uint32_t status = 0;         // card status register at the last counted interrupt
  std::array<uint32_t, M_CARD_DEV_WORK_WORDS> work{};
};

class CardSlots {
 public:
  // The slot of card number no (1..M_KQ_CARD_NO_MAX).
  CardSlot& operator[](size_t no) { return slots_[no]; }
  const CardSlot& operator[](size_t no) const { return slots_[no]; }
  // Slot 0 is never used: card numbers start at 1.
  static constexpr size_t size() { return M_KQ_CARD_NO_MAX + 1; }
  auto begin() { return slots_.begin(); }
  auto end() { return slots_.end(); }
  auto begin() const { return slots_.begin(); }
  auto end() const { return slots_.end(); }

  // Empties a slot; resetCard puts its card back to the power-on state at `now`.
  static void close(CardSlot& s, bool resetCard, int64_t now);
  // Closes every slot a client holds, resetting their cards.
  void removeOwner(uint64_t owner, int64_t now);

 private:
  std::array<CardSlot, M_KQ_CARD_NO_MAX + 1> slots_{};
};

// Counts and signals the card's interrupt when it is connected, armed and on the user's line.
void deliverToCardDevice(HostContext& k, int line, CardModel& card, uint32_t pulses);

}  // namespace qelk

#endif
