// kit_card.h - one KQ-7420 of the private host opened the way an application opens it: driver,
// card and the units, closed again in reverse.
#ifndef QEL_BENCH_KIT_CARD_H
#define QEL_BENCH_KIT_CARD_H

#include <string>

#include "qel.h"

namespace qelbench {

inline constexpr int kCardNo = 1;
inline constexpr unsigned kCardPort = 0x300;   // the host's default card
inline constexpr int kCardIrq = 5;
inline constexpr unsigned kHintArm = M_KQ_HINT_ARM;
inline constexpr unsigned kHintDisarm = M_KQ_HINT_DISARM;
inline constexpr int kPollLimit = 100000;   // polls for a sample before a conversion counts as lost

class KitCard {
 public:
  KitCard() = default;
  ~KitCard() { close(); }
  KitCard(const KitCard&) = delete;
  KitCard& operator=(const KitCard&) = delete;

  // Opens driver, card and units; "" on success, else what failed (with its status).
  std::string open() {
    int rc = mOpenDriver(M_KQ_CARD_TYPE, kCardNo, kCardPort, 0, kCardIrq, 0, &driver_);
    if (rc != M_OK) {
      driver_ = nullptr;
      return rc == M_ERR_MODULE_LOAD ? "not available: card module kq7420 did not load (-15)"
                                     : "mOpenDriver failed: " + std::to_string(rc);
    }
    if ((rc = mDriverGetCard(driver_, &card_)) != M_OK) return failed("mDriverGetCard", rc);
    if ((rc = mCardOpen(card_, M_KQ_CARD_POLLED)) != M_OK) return failed("mCardOpen", rc);
    cardOpen_ = true;
    if ((rc = mCardGetUnit(card_, M_UNIT_AIN, M_KQ_UNIT_NO_AIN, &ain)) != M_OK) return failed("ain unit", rc);
    if ((rc = mCardGetUnit(card_, M_UNIT_AOUT, M_KQ_UNIT_NO_AOUT1, &aout1)) != M_OK) return failed("aout unit 1", rc);
    if ((rc = mCardGetUnit(card_, M_UNIT_AOUT, M_KQ_UNIT_NO_AOUT2, &aout2)) != M_OK) return failed("aout unit 2", rc);
    if ((rc = mCardGetUnit(card_, M_UNIT_CLOCK, M_KQ_UNIT_NO_CLOCK, &clock)) != M_OK) return failed("clock unit", rc);
    if ((rc = mCardGetUnit(card_, M_UNIT_HINT, M_KQ_UNIT_NO_HINT, &hint)) != M_OK) return failed("hint unit", rc);
    return "";
  }

  void close() {
    if (cardOpen_) mCardClose(card_, M_KQ_CARD_POLLED);
    cardOpen_ = false;
    if (driver_ != nullptr) mCloseDriver(driver_);
    driver_ = nullptr;
    card_ = nullptr;
  }

  UnitInfo* ain = nullptr;
  UnitInfo* aout1 = nullptr;
  UnitInfo* aout2 = nullptr;
  UnitInfo* clock = nullptr;
  UnitInfo* hint = nullptr;

 private:
  static std::string failed(const char* what, int rc) {
    return std::string(what) + " failed: " + std::to_string(rc);
  }

  DriverInfo* driver_ = nullptr;
  CardInfo* card_ = nullptr;
  bool cardOpen_ = false;
};

// Polls _mAinGet until one sample came; its result (1), the failure, or 0 after kPollLimit polls.
inline int getOneSample(UnitInfo* ain, unsigned short* v) {
  for (int polls = 0; polls <= kPollLimit; ++polls) {
    int r = _mAinGet(ain, v);
    if (r != 0) return r;
  }
  return 0;
}

// Polls _mAinRead until n samples came; n, the failure, or fewer after kPollLimit polls.
inline int readSamples(UnitInfo* ain, int n, unsigned short* buf) {
  int got = 0;
  for (int polls = 0; got < n && polls <= kPollLimit; ++polls) {
    int r = _mAinRead(ain, n - got, buf + got);
    if (r < 0) return r;
    got += r;
  }
  return got;
}

}  // namespace qelbench

#endif
