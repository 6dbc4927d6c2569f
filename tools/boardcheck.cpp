// boardcheck: checks a card end to end (analog input, both outputs, the interrupt) and reports
// the shortest and longest time one operation took.
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "cmdline.h"
#include "exit_status.h"
#include "reason.h"
#include "line_input.h"
#include "qel.h"

namespace {

// Runs a self-test of one card from typed port and interrupt answers, and prints the shortest and
// longest time of each timed operation. main opens the driver and go_test creates the timer
// counter, locates the card, then runs the analog test and after it the interrupt test. Each timed
// step reads Cnt1 before and Cnt2 after the operation, and accountTime folds the difference into
// uSecMin and uSecMax, which startTest resets. The analog test must come first, because it also
// measures adjCnt, which the interrupt timing subtracts too. A failing step prints its message and
// returns -1 up to main.
constexpr int kIoRange = 0;
constexpr int kIrqRange = 0;
constexpr int kRepeats = 1000;
constexpr int kOutputCodes = 5000;
constexpr int kRetries = 100000;
constexpr int kInterruptPolls = 100000;
constexpr int kWaitTimeOut = 100;         // milliseconds
constexpr int kOverheadReads = 1000;
constexpr uint32_t kTimeCeiling = 60000;  // start of every minimum, in counts and microseconds

const char* CmdStr = nullptr;
int CardNo;
uint32_t PortBase;
int IrqNo;
TmrCntrInfo* hTmrCntr = nullptr;
// Cnt1 and Cnt2 hold the start and end of the interval being timed. They are globals because
// interrupt_handler takes no arguments and must find the start time here.
uint32_t Cnt1;
uint32_t Cnt2;
// Read overhead in counter counts, not microseconds, so it is subtracted before the conversion.
uint32_t adjCnt;
uint32_t uSec;
uint32_t uSecMax;
uint32_t uSecMin;
// The only hand-over from a handler that may run on another thread: set last, with release.
std::atomic<int32_t> IntrptFlag{0};

qeltools::LineReader input;

// Must run before readCommandLine, which changes CardNo only when an argument gives a number.
// PortBase and IrqNo are replaced in go_test by what the card reports.
void option_default() {
  CardNo = 1;
  PortBase = 0;
  IrqNo = -1;
}

void startTest() {
  uSecMax = 0;
  // Starting high lets the first shorter time replace it: times of 12, 9 and 15 usec end as
  // minimum 9 and maximum 15.
  uSecMin = kTimeCeiling;
}

void readCount(uint32_t& cnt) {
  // Starting from the old value means that a call which writes nothing leaves cnt unchanged.
  unsigned int c = cnt;
  mTmrCntrGetCount(hTmrCntr, &c);
  cnt = c;
}

// Accounts the interval Cnt1..Cnt2, less the read overhead, into the current test.
void accountTime() {
  // Unsigned subtraction stays right when the counter wraps between the reads: from 0xFFFFFFF0 to
  // 0x00000010 is 0x20 counts, less adjCnt.
  const uint32_t elapsed = Cnt2 - Cnt1 - adjCnt;
  unsigned int us = uSec;
  // A failed conversion keeps the previous uSec, so the minimum and maximum do not take in a bad
  // value.
  if (mTmrCntrCountToUSec(hTmrCntr, elapsed, &us) == M_OK) uSec = us;
  if (uSec > uSecMax) uSecMax = uSec;
  if (uSec < uSecMin) uSecMin = uSec;
}

// Measures the counter's own read overhead: the shortest of many back-to-back read pairs.
void AdjustTimeMeasure() {
  // The shortest pair is kept because a delay between two reads can only lengthen it: differences
  // of 3, 2 and 9 counts give 2.
  adjCnt = kTimeCeiling;
  for (int i = 0; i < kOverheadReads; ++i) {
    uint32_t a = 0, b = 0;
    readCount(a);
    readCount(b);
    if (b - a < adjCnt) adjCnt = b - a;
  }
}

// Serves both modes of test_interrupt: attached as the handler, or called directly after a wait.
// The end time is read first so that the accounting is not part of it, and the flag comes last so
// that a thread which sees it also sees the updated times.
int interrupt_handler() {
  readCount(Cnt2);
  accountTime();
  IntrptFlag.store(1, std::memory_order_release);
  return 0;
}

// Returns -1 so that a caller can print and leave in one statement. It releases nothing: the units
// and the card stay as they are until go_test resets the card.
int fail(const char* message) {
  std::printf("%s", message);
  return -1;
}

int test_ain_unit_access(UnitInfo* hAin) {
  int chCnt = 0;
  if (mAinGetChannelCount(hAin, &chCnt) != M_OK)
    return fail("    Ain Unit Get Channel Count Error !!!\n!");
  std::printf("    Channel Count = %d\n", chCnt);
  int gain = 0, low = 0, high = 0;
  if (mAinGetGain(hAin, &gain) != M_OK) return fail("    Ain Unit Get Gain Error !!!\n!");
  if (mAinGetRange(hAin, &low, &high) != M_OK) return fail("    Ain Unit Get Range Error !!!\n!");
  // The input range is divided by the gain: limits of -5000 and 5000 mV at gain 2 print as -2500
  // and 2500.
  std::printf("    Gain = %d  Range(mV) = %d <-> %d\n", gain, low / gain, high / gain);

  if (mAinSelectChannel(hAin, 0, 1) != M_OK) return fail("    Ain Unit Select Error !!!\n!");
  if (mAinEnable(hAin) != M_OK) return fail("    Ain Unit Enabling Error !!!\n!");
  startTest();
  int16_t smallest = 0, largest = 0;
  for (int i = 0; i < kRepeats; ++i) {
    readCount(Cnt1);
    if (mAinTrigger(hAin) != M_OK) return fail("    Analog Input Trigger Error !!!\n");
    unsigned short data = 0;
    // The retry budget is renewed for each conversion. A result of 0 means no sample yet and uses
    // one retry, a positive one ends the wait and a negative one is an error.
    int retry = kRetries;
    for (;;) {
      const int r = _mAinGet(hAin, &data);
      if (r > 0) break;
      if (r < 0) return fail("    Analog Input Get Error !!!\n");
      if (retry == 0) return fail("    Analog Input Timeout Error !!!\n");
      --retry;
    }
    // Compared as signed, so 0xFFF8 counts as -8 and ranks below 0x0008. The first sample sets
    // both limits, whatever its sign.
    const auto sample = static_cast<int16_t>(data);
    if (i == 0 || sample < smallest) smallest = sample;
    if (i == 0 || sample > largest) largest = sample;
    readCount(Cnt2);
    accountTime();
  }
  std::printf("    Ain Unit  Channel 0 Input Time  %u usec - %u usec\n", uSecMin, uSecMax);
  // Going through uint16_t keeps a negative sample at four digits: -8 prints as 0xfff8, not
  // 0xfffffff8.
  std::printf("    Ain Unit  Channel 0 Input Data  0x%04x - 0x%04x\n",
              static_cast<unsigned>(static_cast<uint16_t>(smallest)),
              static_cast<unsigned>(static_cast<uint16_t>(largest)));
  if (mAinDisable(hAin) != M_OK) return fail("    Ain Unit Disbling Error !!!\n!");

  // More channels than the sample buffer holds cannot be read without overrunning it.
  if (chCnt > M_KQ_AIN_CHANNELS) return fail("    Analog Input Read Error !!!\n");
  if (mAinSelectChannel(hAin, 0, chCnt) != M_OK) return fail("    Ain Unit Select Error !!!\n!");
  if (mAinEnable(hAin) != M_OK) return fail("    Ain Unit Enabling Error !!!\n!");
  startTest();
  unsigned short samples[M_KQ_AIN_CHANNELS];
  for (int i = 0; i < kRepeats; ++i) {
    readCount(Cnt1);
    if (mAinTrigger(hAin) != M_OK) return fail("    Analog Input Trigger Error !!!\n");
    int got = 0;
    int retry = kRetries;
    while (got < chCnt) {
      const int n = _mAinRead(hAin, chCnt - got, samples + got);
      if (n < 0) return fail("    Analog Input Read Error !!!\n");
      // A read may deliver only part of the scan, and the clamp keeps got from passing chCnt. With
      // 16 channels and 10 read, a result of 8 adds only 6.
      got += n < chCnt - got ? n : chCnt - got;
      if (got < chCnt) {
        if (retry == 0) return fail("    Analog Input Timeout Error !!!\n");
        --retry;
      }
    }
    readCount(Cnt2);
    accountTime();
  }
  std::printf("    Ain Unit  All Channels (Ch0-%d) Input Time  %u usec - %u usec\n", chCnt - 1,
              uSecMin, uSecMax);
  if (mAinDisable(hAin) != M_OK) return fail("    Ain Unit Disbling Error !!!\n!");
  return 0;
}

int test_aout_unit_access(UnitInfo* hAout) {
  int gain = 0, low = 0, high = 0;
  if (mAoutGetGain(hAout, &gain) != M_OK) return fail("    Aout Unit Get Gain Error !!!\n!");
  if (mAoutGetRange(hAout, &low, &high) != M_OK)
    return fail("    Aout Unit Get Range Error !!!\n!");
  std::printf("    Gain = %d  Range(mV) = %d <-> %d\n", gain, low * gain, high * gain);
  if (mAoutEnable(hAout) != M_OK) return fail("    Aout Unit Enabling Error !!!\n!");
  startTest();
  // Writes the codes 0 to 4999 in rising order, timing each write on its own.
  for (int i = 0; i < kOutputCodes; ++i) {
    readCount(Cnt1);
    if (_mAoutPut(hAout, static_cast<unsigned short>(i)) != M_OK)
      return fail("    Analog Out Error !!!\n");
    readCount(Cnt2);
    accountTime();
  }
  std::printf("    Aout Unit  Output Time  %u usec - %u usec\n", uSecMin, uSecMax);
  if (mAoutDisable(hAout) != M_OK) return fail("    Aout Unit Disbling Error !!!\n!");
  return 0;
}

int test_analog_access(CardInfo* hCard) {
  // Sets adjCnt before anything is timed; the interrupt test relies on the same value.
  AdjustTimeMeasure();
  UnitInfo* hAin = nullptr;
  UnitInfo* hAout1 = nullptr;
  UnitInfo* hAout2 = nullptr;
  qeltools::clearReason();
  if (const int rc = mCardOpen(hCard, M_KQ_CARD_POLLED); rc != M_OK) {
    fail("  Open Card Error !!!\n");
    qeltools::printReason(CmdStr, "mCardOpen", rc);
    return -1;
  }
  if (mCardGetUnit(hCard, M_UNIT_AIN, M_KQ_UNIT_NO_AIN, &hAin) != M_OK)
    return fail("  Getting AIN Unit 1 Error !!!\n");
  if (mCardGetUnit(hCard, M_UNIT_AOUT, M_KQ_UNIT_NO_AOUT1, &hAout1) != M_OK)
    return fail("  Getting AOUT Unit 1 Error !!!\n");
  if (mCardGetUnit(hCard, M_UNIT_AOUT, M_KQ_UNIT_NO_AOUT2, &hAout2) != M_OK)
    return fail("  Getting AOUT Unit 2 Error !!!\n");
  std::printf("  Analog Input Unit 1\n");
  if (test_ain_unit_access(hAin) != 0) return -1;
  std::printf("  Analog Output Unit 1\n");
  if (test_aout_unit_access(hAout1) != 0) return -1;
  std::printf("  Analog Output Unit 2\n");
  if (test_aout_unit_access(hAout2) != 0) return -1;
  if (mCardClose(hCard, M_KQ_CARD_POLLED) != M_OK) return fail("  Close Card Error !!!\n");
  return 0;
}

int test_interrupt(CardInfo* hCard) {
  UnitInfo* hAin = nullptr;
  UnitInfo* hHint = nullptr;
  qeltools::clearReason();
  if (const int rc = mCardOpen(hCard, M_KQ_CARD_POLLED); rc != M_OK) {
    fail("  Open Card Error !!!\n");
    qeltools::printReason(CmdStr, "mCardOpen", rc);
    return -1;
  }
  if (mCardGetUnit(hCard, M_UNIT_AIN, M_KQ_UNIT_NO_AIN, &hAin) != M_OK)
    return fail("  Getting AIN Unit 1 Error !!!\n");
  if (mCardGetUnit(hCard, M_UNIT_HINT, M_KQ_UNIT_NO_HINT, &hHint) != M_OK)
    return fail("  Get Hint 1 Unit Error !!!\n");

  // A unit that refuses handlers is waited on instead; that is not an error.
  const bool handlerMode = mHintAttachHandler(hHint, interrupt_handler, &IntrptFlag) == M_OK;
  std::printf(handlerMode ? "  Waitting Interrupt use interrupt handler\n"
                          : "  Waitting Interrupt use mHintWaitTrigger()\n");
  if (mAinEnable(hAin) != M_OK) return fail("  Ain Unit Enable Error !!!\n");
  // Cleared before arming, so that only an interrupt from here on can set it.
  IntrptFlag.store(0, std::memory_order_relaxed);
  if (mUnitControl(hHint, M_KQ_HINT_ARM) != M_OK) return fail("  Interrupt Enable Error !!!\n");

  startTest();
  for (int i = 0; i < kRepeats; ++i) {
    // The start time and the cleared flag must both precede the trigger, since the handler may run
    // before mAinTrigger returns. Clearing afterwards could erase a flag already set and end in a
    // false timeout.
    readCount(Cnt1);
    IntrptFlag.store(0, std::memory_order_relaxed);
    if (mAinTrigger(hAin) != M_OK) return fail("    Ain Trigger Error !!!\n");
    bool waited;
    if (handlerMode) {
      int polls = kInterruptPolls;
      while (IntrptFlag.load(std::memory_order_acquire) == 0 && polls > 0) {
        unsigned int status = 0, count = 0;
        // The status and count are not used; only the flag or the poll limit ends the loop.
        mHintGetStatus(hHint, &status, &count);
        --polls;
      }
      // Tells the two ways out of the loop apart. The acquire pairs with the handler's release, so
      // the times it wrote are visible here.
      waited = IntrptFlag.load(std::memory_order_acquire) != 0;
    } else {
      const int r = mHintWaitTrigger(hHint, kWaitTimeOut);
      // Called on a timeout as well, which does no harm to the report because the test then fails
      // before printing times.
      interrupt_handler();
      waited = r == M_OK;
    }
    if (!waited) return fail("    Wait Interrupt Error !!!\n");
    IntrptFlag.store(0, std::memory_order_relaxed);
  }
  if (mUnitControl(hHint, M_KQ_HINT_DISARM) != M_OK) return fail("  Interrupt Disable Error !!!\n");
  if (mAinDisable(hAin) != M_OK) return fail("  Ain Unit Disable Error !!!\n");
  // Detached only where attaching succeeded, and after the interrupt has been disarmed.
  if (handlerMode && mHintDetachHandler(hHint) != M_OK)
    return fail("  Interrupt Handler Deatch Error !!!\n");
  std::printf("  Interrupt Response time %u usec - %u usec\n", uSecMin, uSecMax);
  std::printf("      (with triger and A/D conversion time)\n");
  if (mCardClose(hCard, M_KQ_CARD_POLLED) != M_OK) return fail("  Close Card Error !!!\n");
  return 0;
}

int go_test() {
  std::printf("Initialize Time Measuring .. ");
  if (mCreateTmrCntr(&hTmrCntr) != M_OK) {
    hTmrCntr = nullptr;
    std::printf("Fail\n");
    return -1;
  }
  std::printf("Success\n");
  std::printf("Locate Card .. ");
  CardInfo* hCard = nullptr;
  if (mLocateCard(M_KQ_CARD_TYPE, CardNo, &hCard) != M_OK) {
    // No card was found, so there is nothing to reset and only the timer is released.
    mDeleteTmrCntr(hTmrCntr);
    std::printf("Fail\n");
    return -1;
  }
  std::printf("Success\n");

  // Declared ahead of the first goto, since C++ does not allow a jump to failure past an
  // initialized variable.
  int ioSize = 0;
  std::printf("Port/IRQ Resource .. ");
  if (mCardGetIoRes(hCard, kIoRange, &PortBase, &ioSize) != M_OK ||
      mCardGetIrqRes(hCard, kIrqRange, &IrqNo) != M_OK)
    goto failure;
  // The last port is base plus size less one: base 0x300 with 16 ports prints 0x0300 to 0x030f.
  std::printf("Port:0x%04xh-0x%04xh Irq:%d\n", PortBase,
              PortBase + static_cast<uint32_t>(ioSize) - 1u, IrqNo);
  std::printf("Analog Access Test\n");
  if (test_analog_access(hCard) != 0) goto failure;
  std::printf("Success\n");
  std::printf("Interrupt Test\n");
  if (test_interrupt(hCard) != 0) goto failure;
  std::printf("Success\n");
  mDeleteTmrCntr(hTmrCntr);
  return 0;

// The tests return early without closing the card, so it is reset here. The driver stays open for
// main to close.
failure:
  mDeleteTmrCntr(hTmrCntr);
  mCardReset(hCard);
  std::printf("Fail\n");
  return -1;
}

}  // namespace

constexpr char kUsage[] =
    "usage: boardcheck [card] [-N:card | /N:card]...\n"
    "Self-test of a KQ-7420 card (card number 1 unless given).  Asks for the card's base port (hex)\n"
    "and interrupt line (decimal) on standard input, then checks analog access and the interrupt.\n"
    "Exit status: 0 test passed, 1 a step failed, 2 standard output could not be written.\n"
    "On a failed open, standard error says why.  See boardcheck(1).\n";

int main(int argc, char** argv) {
  CmdStr = argc > 0 ? argv[0] : "boardcheck";
  if (qeltools::wantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return qeltools::finalStatus(CmdStr, false);
  }
  option_default();
  qeltools::readCommandLine(argc, argv, CardNo);

  std::printf("KQ7420 Self Test (Card:%d) Start\n\n", CardNo);
  std::printf("Enter Port Addr (Hex) : ");
  uint32_t port = 0;
  // An answer without a number leaves port at 0, and likewise irq below.
  qeltools::hexInto(input.read().data(), port);
  std::printf("Enter IRQ No (Dec) : ");
  int irq = 0;
  qeltools::decimalInto(input.read().data(), irq);
  std::printf("\n");

  bool failed = false;
  std::printf("Open Driver .. ");
  DriverInfo* hDriver = nullptr;
  qeltools::clearReason();
  if (const int rc = mOpenDriver(M_KQ_CARD_TYPE, CardNo, port, 0, irq, 0, &hDriver); rc != M_OK) {
    std::printf("Fail\n");
    qeltools::printOpenReason(CmdStr, rc, CardNo, port);
    failed = true;
  } else {
    std::printf("Success\n");
    if (go_test() != 0) {
      // The test has already failed, so the result of this close is not checked.
      mCloseDriver(hDriver);
      failed = true;
    } else {
      std::printf("Close Driver .. ");
      if (mCloseDriver(hDriver) != M_OK) {
        std::printf("Fail\n");
        failed = true;
      } else {
        std::printf("Success\n");
      }
    }
  }
  std::printf(failed ? "\nKQ7420 Self Test Error !!!\n" : "\nKQ7420 Self Test OK\n");
  // Even a passed test exits with 2 when the final flush finds that output was lost.
  return qeltools::finalStatus(CmdStr, failed);
}
