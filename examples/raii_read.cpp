// raii_read: the kit's C API behind small C++ wrappers that give back what they took.
//
// A driver, an open card and an enabled unit each become an object whose destructor closes,
// closes or disables it, so every exit path - an early return or an exception - leaves the
// card free for the next program. Failures become exceptions carrying the status code and why.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kq7420.h"
#include "qel.h"
#include "status_report.h"  // status_name

namespace {

struct KitError : std::runtime_error {
  int status;
  KitError(const std::string& text, int st) : std::runtime_error(text), status(st) {}
};

void check(int st, const char* what) {
  if (st < 0)
    throw KitError(std::string(what) + " failed: " + status_name(st) + " (" + std::to_string(st) + ")", st);
}

// An open that failed says why as the kit knows it: the platform's reason (no kernel host, its
// directory), else the host's (who holds the card), else the status.
void checkOpen(int st, int cardNo, unsigned port) {
  if (st >= 0) return;
  char why[512];
  if (QelGetFailureReason(why, sizeof why) > 0 ||
      QelGetCardRefusal(static_cast<DWORD>(cardNo), port, why, sizeof why) > 0)
    throw KitError(why, st);
  check(st, "mOpenDriver");
}

// Owns an open driver: mCloseDriver on destruction.
class Driver {
 public:
  Driver(int cardNo, unsigned port) {
    QelClearFailureReason();
    checkOpen(mOpenDriver(M_KQ_CARD_TYPE, cardNo, port, M_KQ_NO_MEMORY, M_KQ_IRQ_NONE, M_KQ_NO_DMA, &h_),
              cardNo, port);
  }
  ~Driver() { mCloseDriver(h_); }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  CardInfo* card() const {
    CardInfo* c = nullptr;
    check(mDriverGetCard(h_, &c), "mDriverGetCard");
    return c;
  }

 private:
  DriverInfo* h_ = nullptr;
};

// Holds a card open: mCardClose on destruction. The card record belongs to the driver.
class OpenCard {
 public:
  explicit OpenCard(CardInfo* c) : c_(c) { check(mCardOpen(c_, M_KQ_CARD_POLLED), "mCardOpen"); }
  ~OpenCard() { mCardClose(c_, M_KQ_CARD_POLLED); }
  OpenCard(const OpenCard&) = delete;
  OpenCard& operator=(const OpenCard&) = delete;

  UnitInfo* unit(unsigned type, int number) const {
    UnitInfo* u = nullptr;
    check(mCardGetUnit(c_, type, number, &u), "mCardGetUnit");
    return u;
  }

 private:
  CardInfo* c_;
};

// Keeps the analog input enabled over a chosen channel range: mAinDisable on destruction.
class Acquisition {
 public:
  Acquisition(UnitInfo* ain, int first, int count) : ain_(ain), count_(count) {
    check(mAinSelectChannel(ain_, first, count), "mAinSelectChannel");
    check(mAinEnable(ain_), "mAinEnable");
  }
  ~Acquisition() { mAinDisable(ain_); }
  Acquisition(const Acquisition&) = delete;
  Acquisition& operator=(const Acquisition&) = delete;

  // One pass over the channels: one sample each, in channel order.
  std::vector<unsigned short> pass() {
    std::vector<unsigned short> samples(static_cast<size_t>(count_));
    check(mAinTrigger(ain_), "mAinTrigger");
    int got = 0;
    for (int tries = 100000; got < count_ && tries > 0; --tries) {
      const int n = _mAinRead(ain_, count_ - got, samples.data() + got);
      check(n, "_mAinRead");
      got += n;
    }
    if (got < count_) throw KitError("a pass", M_ERR_TIMEOUT);
    return samples;
  }

 private:
  UnitInfo* ain_;
  int count_;
};

double volts(unsigned short code) {
  return static_cast<short>(code & M_KQ_CODE_DATA_MASK) * (M_KQ_AIN_RANGE_HIGH_MV / 1000.0) /
         32768.0;
}

}  // namespace

int main() {
  constexpr int kFirst = 2, kCount = 4;
  try {
    Driver driver(1, 0x300);
    OpenCard card(driver.card());
    Acquisition ain(card.unit(M_UNIT_AIN, M_KQ_UNIT_NO_AIN), kFirst, kCount);
    const auto samples = ain.pass();
    for (int i = 0; i < kCount; ++i)
      std::printf("channel %d: %+.4f V\n", kFirst + i, volts(samples[static_cast<size_t>(i)]));
    // Leaving the block disables the input, closes the card and the driver, in that order.
  } catch (const KitError& e) {
    std::fprintf(stderr, "raii_read: %s\n", e.what());
    return 1;
  }
  return 0;
}
