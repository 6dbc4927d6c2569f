// sim_card.h - a simulated KQ-7420 card on the simulated ISA bus.
//
// The card occupies 8 ports from its base P (four 16-bit registers, dev_card_registers.h):
//   P+0 read status / write control, P+2 write scan, P+4 read software trigger / write
//   output 1, P+6 read clear (FIFO, overflow, pending interrupt) / write output 2.
// What it converts: channel 0 reads output 1, channel 1 output 2 (loopback), channel c >= 2 a
// DC level of c x 1250 - 10000 mV, unless --input gives a channel another signal.  Codes are
// the voltage times the gain over 10 V full scale, two's complement, clipped, with the three
// low bits 0 (a 13-bit converter) unless noise is asked for.
// Time: the card is a time-driven producer.  Every access first catches up to "now": each clock
// tick and conversion due since the last access is made at its own time stamp, so scheduling
// delays of the host never lose or invent samples; a full FIFO loses samples and says so
// (status bit 3).
#ifndef QELK_SIM_CARD_H
#define QELK_SIM_CARD_H

#include <array>
#include <memory>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "card_model.h"
#include "dev_card_registers.h"
#include "input_signal.h"

namespace qelk {

inline constexpr int64_t kClockStepNs = M_KQ_CLOCK_STEP_US * 1000;  // one clock step
inline constexpr uint32_t kDefaultFifo = 65536;
inline constexpr int kDefaultIrq = 5;
inline constexpr uint32_t kDefaultPort = 0x300;
inline constexpr uint64_t kDefaultSeed = 1;

struct CardConfig {
  uint32_t port = kDefaultPort;  // base port
  int irq = -1;                  // interrupt line, -1 none
  int channels = M_KQ_AIN_CHANNELS;  // 16 or 8
  bool bipolar1 = true;          // output 1 works over +-10 V
  bool bipolar2 = true;
  uint32_t fifo = kDefaultFifo;  // samples
  uint32_t convUs = 0;           // conversion time, 0 instant
  uint32_t noise = 0;            // peak noise in codes, 0 none
  uint64_t seed = kDefaultSeed;  // of the channels' noise signals
  std::array<InputSpec, M_KQ_AIN_CHANNELS> inputs{};
};

// Faults a test injects into a running card.
enum class Fault { Overflow, DropInterrupts, Unplug, Replug, Stall };

class SimCard final : public CardModel {
 public:
  explicit SimCard(const CardConfig& cfg);

  uint32_t basePort() const override { return cfg_.port; }
  uint32_t portCount() const override { return M_KQ_CARD_PORTS; }
  int irqLine() const override { return cfg_.irq; }
  SimCard* simulated() override { return this; }
  const SimCard* simulated() const override { return this; }

  const CardConfig& config() const { return cfg_; }
  // Register access at time nowNs; reg is the port offset from the base (M_KQ_REG_...).
  uint16_t readReg(unsigned reg, int64_t nowNs) override;
  void writeReg(unsigned reg, uint16_t value, int64_t nowNs) override;
  // The last value written to a write-only register (for byte writes).
  uint16_t writeLatch(unsigned reg) const override;
  // Makes every tick and conversion due up to nowNs.
  void catchUp(int64_t nowNs) override;
  // Takes up to out.size() samples, oldest first; returns the number taken.
  size_t drain(std::span<uint16_t> out, int64_t nowNs) override;
  // Empties the FIFO and clears the overflow flag.
  void flush() override;
  // Registers back to power-on (control, scan, FIFO, flags); the outputs keep their codes.
  void reset(int64_t nowNs) override;
  // Interrupts raised since the last call (each one a pulse on the card's line).
  uint32_t takeInterrupts() override;
  // When the next interrupt may be raised, or -1 when none can be without an access.
  int64_t nextInterruptAt() const override;

  // Gives channel ch a new signal from the next conversion on.
  void setInput(int ch, InputSpec in, int64_t nowNs);
  // Whether "set" gave any channel a signal: the host then keeps it until stopped.
  bool inputsSet() const { return inputsSet_; }
  // Injects a fault at nowNs; n: interrupts to drop, or the stall in ms.
  void inject(Fault f, uint32_t n, int64_t nowNs);
  // An unplugged card decodes no port and raises nothing.
  bool plugged() const override { return !unplugged_; }
  // The active faults in words, empty when none.
  std::string faultText(int64_t nowNs) const;
  // Output i (0, 1) in volts.
  double outputVolts(int i) const;

  uint16_t status() const override;
  uint16_t control() const override { return ctl_; }
  uint16_t scan() const { return scan_; }
  size_t fifoCount() const { return fifoCount_; }
  uint64_t lostSamples() const { return lost_; }

 private:
  bool inputsSet_ = false;
  void startPass(int64_t t);
  void convert(int64_t t);
  void passDone();
  void raise(uint32_t n);
  int16_t sample(int ch, int64_t t);
  void seedNoise(int ch);
  void powerOn();
  void push(uint16_t v);
  int64_t periodNs() const;
  int64_t nextConvAt() const;
  bool backDateStartPass();

  CardConfig cfg_;
  uint16_t ctl_ = 0;
  uint16_t scan_ = 0;
  std::array<uint16_t, 2> out_{};
  std::vector<uint16_t> fifo_;
  size_t fifoHead_ = 0;      // oldest sample
  size_t fifoCount_ = 0;
  bool overflow_ = false;
  bool pending_ = false;     // interrupt pending (status bit 4)
  uint64_t lost_ = 0;        // samples lost to a full FIFO since start
  uint32_t raised_ = 0;      // interrupts not yet taken
  int64_t now_ = 0;          // time the card has caught up to (ns)
  bool pacing_ = false;      // control bits 13 and 15
  int64_t nextTick_ = 0;     // next clock tick (ns)
  bool busy_ = false;        // a pass is converting
  int64_t passStart_ = 0;    // ns
  int passIndex_ = 0;        // next conversion of the pass
  int passLen_ = 0;
  std::array<uint8_t, M_KQ_AIN_CHANNELS> passCh_{};
  std::array<uint32_t, M_KQ_AIN_CHANNELS> ramp_{};  // conversions made per channel (ramp inputs)
  uint64_t noiseState_ = 0x9E3779B97F4A7C15ull;
  int64_t acqStart_ = 0;     // when acquisition was last switched on: signals' time zero (ns)
  std::array<ChannelState, M_KQ_AIN_CHANNELS> chan_{};
  // A paced start and the software trigger that follows it are one moment on a card; on the
  // simulated one the trigger comes a request later.  Until that trigger, or until anything
  // was taken or lost, the channels' state at the start is kept so the start's own pass can
  // still be made at the start, ahead of the ticks made meanwhile.
  bool startOpen_ = false;
  std::array<ChannelState, M_KQ_AIN_CHANNELS> startChan_{};
  std::array<uint32_t, M_KQ_AIN_CHANNELS> startRamp_{};
  uint64_t startLost_ = 0;
  uint64_t startNoiseState_ = 0;
  // Faults.
  bool unplugged_ = false;
  uint32_t lossPending_ = 0;   // passes whose samples an injected overflow loses
  uint32_t dropIrqs_ = 0;      // interrupts that will never reach the line
  int64_t stallUntil_ = 0;     // no conversion before this time (ns)
};

// A simulated card per configuration, as the bus holds them.
std::vector<std::unique_ptr<CardModel>> simulatedCards(const std::vector<CardConfig>& cards);

}  // namespace qelk

#endif
