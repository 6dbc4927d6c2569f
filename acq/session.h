// session.h - the local backend's card: the kit's handles of one card in this process, its
// settings and the time line of its acquisition, shared by the local backend's source files.
#ifndef QEL_ACQ_SESSION_H
#define QEL_ACQ_SESSION_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "backend.h"
#include "qel.h"
#include "qelacq.h"

namespace qelacq {

struct LocalCard : QelAcqDevice {
  DriverInfo* driver = nullptr;
  CardInfo* card = nullptr;
  UnitInfo* ain = nullptr;
  UnitInfo* clock = nullptr;
  bool cardOpen = false;

  QelAcqInfo info{};  // settings, identity, start time

  // Time line of the running acquisition: frame refFrame was converted at refNs, the next
  // ones follow every periodNs (a restart after an overflow sets a new reference).
  int64_t periodNs = 0;
  int64_t refNs = 0;
  uint64_t refFrame = 0;
  uint64_t nextFrame = 0;    // index of the next frame a read delivers
  uint64_t pendingLost = 0;  // frames missing before nextFrame, not yet reported by a read

  // Samples of a frame that was not complete when a read ended.
  std::array<uint16_t, M_KQ_AIN_CHANNELS> carry{};
  int carryCount = 0;

  // Clock pacing: longest sleep between drains of the card's FIFO; halved after every
  // overflow, so a FIFO smaller than the first guess is soon drained often enough.
  int64_t drainIntervalNs = 0;

  QelAcqStats stats{};
  std::vector<QelAcqGap> gaps;

  // Outputs enabled so far, and the interrupt unit while it is armed.
  std::array<bool, M_KQ_AOUT_UNITS> aoutEnabled{};
  UnitInfo* hint = nullptr;
};

// The public header keeps its own numbers so that it stands alone; they are the card's.
static_assert(QEL_ACQ_CLOCK_STEP_US == M_KQ_CLOCK_STEP_US);
static_assert(QEL_ACQ_CLOCK_MAX_STEPS == M_KQ_CLOCK_STEPS_MAX);
static_assert(QEL_ACQ_CODE_DATA_MASK == M_KQ_CODE_DATA_MASK);
static_assert(QEL_ACQ_RATE_MAX_HZ * M_KQ_CLOCK_PERIOD_MIN_US == 1e6);

// A local card named by a URI: CARD[@PORT[/IRQ]] (see qelAcqOpenUri).
struct LocalTarget {
  int card = 1;
  uint32_t port = 0x300;
  int irq = 0;
};
// QEL_ACQ_E_ARGUMENT when the target does not have that form; the numbers are checked on open.
int parseLocalTarget(const char* target, LocalTarget& t);

// The local card's operations (session.cpp), as the public calls of the same names describe.
int closeLocal(LocalCard* a);
int localSetChannels(LocalCard* a, int first, int last);
int localSetGain(LocalCard* a, int gain);
int localSetRate(LocalCard* a, double hz, double* actualHz_);
int localGetInfo(const LocalCard* a, QelAcqInfo* info_);
int localStart(LocalCard* a);
int localStop(LocalCard* a);
int localRead(LocalCard* a, uint16_t* codes, double* times, uint32_t maxFrames, int timeoutMs,
              QelAcqRead* r_);
int localGetStats(const LocalCard* a, QelAcqStats* stats_);
int localGetGap(const LocalCard* a, uint64_t index, QelAcqGap* gap_);
int localSetOutput(LocalCard* a, int index, uint16_t code);
int localOutputRange(LocalCard* a, int index, int* lowMv_, int* highMv_);
int localSetInterrupt(LocalCard* a, int on);
int localWaitInterrupt(LocalCard* a, int timeoutMs, unsigned* count_);

// Records a gap before a.nextFrame (moving nextFrame past it) for the next read to report.
void addGap(LocalCard& a, uint64_t length, int cause);

// Clock-paced and software-paced reads (see qelAcqRead).
int readClock(LocalCard& a, uint16_t* codes, double* times, uint32_t maxFrames, int64_t deadlineNs,
              QelAcqRead& r);
int readSoftware(LocalCard& a, uint16_t* codes, double* times, uint32_t maxFrames,
                 int64_t deadlineNs, QelAcqRead& r);

// Why mOpenDriver refused the card: QEL_ACQ_E_BUSY (held), QEL_ACQ_E_IRQ (a line the card
// cannot have), QEL_ACQ_E_NO_CARD, or 0 when the kernel side cannot tell.
int diagnoseOpen(int card, uint32_t port, int irq);
// Why the open failed with `status`, for a person, as the tools say it: the platform's reason
// (no host, its directory, the module), the host's (who holds the card), the lines the card
// takes; "" when the status says all. Call QelClearFailureReason before the open.
std::string openReason(int status, int card, uint32_t port, int irq);

// "PXNDRV 2.03, KQ7420 2.10" as far as the kernel side answers.
void hostVersion(char* out, size_t size);

}  // namespace qelacq

#endif
