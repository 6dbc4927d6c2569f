// A model of the command driver "PXNDRV" and the card device "KQ7420" with one simulated card
// behind them, for the card module's tests.  Both are qeltest::FakeDevice instances, so every
// request the module sends is recorded as the other fakes record theirs; what is this fake's own
// is the behaviour behind them: the card's registers, the resource registry, the samples and the
// interrupt, answered as the test configures them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "fake_device.h"
#include "qelw32.h"

namespace kqtest {

// One request as the fake saw it.
struct Request {
  std::string device;          // "PXNDRV" or "KQ7420"
  uint32_t code = 0;
  std::vector<uint32_t> words; // input block as 32-bit words
};

struct PortAccess {
  bool write = false;
  uint32_t port = 0;
  uint32_t value = 0;
};

struct Registration {
  int id, type, data, size, share;
};

class FakeBus {
 public:
  static FakeBus& instance();

  // Resets all state (the two devices stay registered for the life of the process).
  void reset();

  // Configuration (set before the module loads or the card is created).
  std::vector<uint32_t> cardPorts{0x300};  // bases where a simulated card answers
  bool cardPresent = true;
  uint32_t configBits = 0x0300;  // status bits 7, 8, 9: 8 channels, bipolar 1, bipolar 2
  int comdVersion = 0x0203;
  int cardDevVersion = 0x0210;
  bool refuseOpenCard = false;
  bool refuseCreateIntrpt = false;
  int failReadAinCall = -1;      // 0-based index of the ReadAin request that fails
  bool overReport = false;       // ReadAin claims one sample more than asked

  // What the module sent, in the order it came, over both devices.
  std::vector<Request> requests() const;
  std::vector<PortAccess> portLog() const;  // the port requests among them
  std::vector<int> readAinAsks() const;     // samples asked by each ReadAin
  // State the module produced.
  std::vector<Registration> registry() const;
  uint32_t ctl() const;          // control register as last written (port or write control)
  uint32_t scan() const;
  uint32_t aout(int index) const;
  HANDLE intrptEvent() const;    // event handed over by create interrupt
  int enabledValue() const;      // last enable value, -1 when disarmed
  void clearLogs();

  // Test input: samples the card device will deliver, oldest first.
  void pushSamples(const std::vector<uint16_t>& s);
  size_t pendingSamples() const;
  // Simulates a card interrupt: signals the event when armed.
  bool raiseInterrupt();
  // A registration as another process would hold it.
  void holdResource(int type, int data, int size, int share);

 private:
  FakeBus();
  qeltest::Reply comd(const qeltest::Request& rq);
  qeltest::Reply card(const qeltest::Request& rq);
  bool answers(uint32_t port) const {
    return cardPresent && std::find(cardPorts.begin(), cardPorts.end(), port & ~7u) != cardPorts.end();
  }
  uint32_t portRead(uint32_t port) const;
  void portWrite(uint32_t port, uint32_t value);

  qeltest::FakeDevice comdDevice_;
  qeltest::FakeDevice cardDevice_;
  mutable std::mutex mu_;  // the model below; the devices guard their own records
  std::vector<Registration> registry_;
  std::deque<uint16_t> fifo_;
  int nextId_ = 1;
  int readAinCalls_ = 0;
  uint32_t ctl_ = 0, scan_ = 0, aout_[2] = {0, 0};
  uint32_t eventHandle_ = 0;
  int enabled_ = -1;
  uint32_t workWords_[8] = {};
  uint32_t countMask_ = 0;
};

// Request codes the tests look for.
inline constexpr uint32_t kPortInWord = 0xC725208Cu;
inline constexpr uint32_t kPortOutWord = 0xC7252090u;
inline constexpr uint32_t kRegister = 0xC72520F4u;
inline constexpr uint32_t kDelete = 0xC72520F8u;
inline constexpr uint32_t kCdOpenCard = 0xC7252194u;
inline constexpr uint32_t kCdCloseCard = 0xC7252198u;
inline constexpr uint32_t kCdCreateIntrpt = 0xC7252054u;
inline constexpr uint32_t kCdCloseIntrpt = 0xC7252058u;
inline constexpr uint32_t kCdEnable = 0xC725205Cu;
inline constexpr uint32_t kCdDisable = 0xC7252060u;
inline constexpr uint32_t kCdGetStatus = 0xC7252064u;
inline constexpr uint32_t kCdCountMask = 0xC7252068u;
inline constexpr uint32_t kCdSetWork = 0xC725206Cu;
inline constexpr uint32_t kCdGetWork = 0xC7252070u;
inline constexpr uint32_t kCdReadAin = 0xC72521BCu;
inline constexpr uint32_t kCdWriteControl = 0xC72521C0u;

}  // namespace kqtest
