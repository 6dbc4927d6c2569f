// card_model.h - a card on the host's bus as the bus and the card device see it: the ports it
// decodes, its registers, its interrupt line and the time it keeps.  The simulated card is one
// model; another model, or a bus of real ports, implements the same.
#ifndef QELK_CARD_MODEL_H
#define QELK_CARD_MODEL_H

#include <cstdint>
#include <span>

namespace qelk {

class SimCard;

class CardModel {
 public:
  virtual ~CardModel() = default;

  // The ports it decodes: portCount() of them from basePort().
  virtual uint32_t basePort() const = 0;
  virtual uint32_t portCount() const = 0;
  // Its interrupt line, -1 for none.
  virtual int irqLine() const = 0;
  // Whether it answers on the bus (an unplugged card reads as an empty bus).
  virtual bool plugged() const = 0;

  // Register access at time nowNs; reg is the port offset from the base.
  virtual uint16_t readReg(unsigned reg, int64_t nowNs) = 0;
  virtual void writeReg(unsigned reg, uint16_t value, int64_t nowNs) = 0;
  // The last value written to a write-only register (for byte writes).
  virtual uint16_t writeLatch(unsigned reg) const = 0;
  virtual uint16_t control() const = 0;
  virtual uint16_t status() const = 0;

  // Pacing: makes everything due up to nowNs; when it may next interrupt unasked, or -1.
  virtual void catchUp(int64_t nowNs) = 0;
  virtual int64_t nextInterruptAt() const = 0;
  // Interrupts raised since the last call.
  virtual uint32_t takeInterrupts() = 0;

  // The card device's access to the samples and to the card's state.
  virtual size_t drain(std::span<uint16_t> out, int64_t nowNs) = 0;
  virtual void flush() = 0;
  virtual void reset(int64_t nowNs) = 0;

  // The simulated card behind the model, for the simulator's own commands (set, fault,
  // status); null for one that is not simulated.
  virtual SimCard* simulated() { return nullptr; }
  virtual const SimCard* simulated() const { return nullptr; }
};

}  // namespace qelk

#endif
