// Every slot-calling client call reaches its slot with the record first and its arguments
// unchanged, and returns the slot's result unchanged.
#include <gtest/gtest.h>

#include <functional>

#include "fake_records.h"

namespace qeltest {
namespace {

// Checks the client layer as a table of calls. Each row pairs a lambda that makes one client call
// on the fake records with the slot name and argument words the recording slot should have logged.
// A single loop clears the log, plants a result for the slot to return, makes the call and
// compares what came back and what was logged. The log is shared state outside the fixture, so it
// has to be cleared before each use.
int testHandler() { return 0; }

// One row of the table. The call text only labels failures; slot and args are compared with the
// log, where the record's address comes first and each argument is widened to 64 bits.
struct ForwardCase {
  const char* call;
  std::function<int()> invoke;
  std::string slot;
  std::vector<int64_t> args;
};

class Forwarding : public ::testing::Test {
 protected:
  // The log is not part of the fixture, so entries from an earlier test would otherwise still be
  // there.
  void SetUp() override { slotLog().clear(); }
  FakeRecords r;
};

TEST_F(Forwarding, EveryCallPassesItsArgumentsAndReturnsTheSlotResult) {
  // A copy has a valid driver header but a different address, so swapped or repeated driver
  // arguments would show in the log.
  DriverInfo drv2 = r.drv;
  // These variables mostly serve as distinct addresses to pass. The lambdas capture them by
  // reference, so they must be declared before the table and live as long as it does.
  int para = 0;
  unsigned short sample = 0;
  unsigned short buf[4] = {};
  unsigned int count = 0;
  unsigned int status = 0;
  unsigned int work = 0;
  int flag = 0;
  // Unit calls take the common unit part, so the expected first word is the address of that
  // member.
  UnitInfo* ain = &r.ain.unit;
  UnitInfo* aout1 = &r.aout1.unit;
  UnitInfo* aout2 = &r.aout2.unit;
  UnitInfo* clk = &r.clk.unit;
  UnitInfo* hint = &r.hint.unit;
  // Wraps asWord so that pointers and numbers can sit in the same list of 64-bit words.
  auto w = [](auto v) { return asWord(v); };

  // Expected words show how each parameter is widened. Unsigned values must not pick up a sign:
  // 0xFFFFFFFFu is expected as 4294967295 and the sample 0x8000 as 32768, while signed arguments
  // such as -2 stay negative. A null pointer is expected as 0. mClockSetRate and mClockSetRateFreq
  // share the Clock.SetRate slot and differ only in the mode word placed before the value. A new
  // client call needs a row here, with its slot name spelled as in FakeRecords.
  const std::vector<ForwardCase> cases = {
      {"mDriverOpen",
       [&] { return mDriverOpen(&r.drv, 0x300, 0xD0000u, 5, 1); },
       "Driver.Open",
       {w(&r.drv), 0x300, 0xD0000, 5, 1}},
      {"mDriverClose", [&] { return mDriverClose(&r.drv); }, "Driver.Close", {w(&r.drv)}},
      {"mDriverConfig",
       [&] { return mDriverConfig(&r.drv, 7, -2); },
       "Driver.Config",
       {w(&r.drv), 7, -2}},
      {"mDriverGetConfig",
       [&] { return mDriverGetConfig(&r.drv, 7, &para); },
       "Driver.GetConfig",
       {w(&r.drv), 7, w(&para)}},
      {"mDriverAttachDriver",
       [&] { return mDriverAttachDriver(&r.drv, &drv2); },
       "Driver.AttachDriver",
       {w(&r.drv), w(&drv2)}},
      {"mDriverDetachDriver",
       [&] { return mDriverDetachDriver(&r.drv, &drv2); },
       "Driver.DetachDriver",
       {w(&r.drv), w(&drv2)}},
      {"mCardReset", [&] { return mCardReset(&r.card); }, "Card.Reset", {w(&r.card)}},
      {"mCardOpen",
       [&] { return mCardOpen(&r.card, 0x80000001u); },
       "Card.Open",
       {w(&r.card), 0x80000001LL}},
      {"mCardClose", [&] { return mCardClose(&r.card, 0); }, "Card.Close", {w(&r.card), 0}},
      {"mCardControl",
       [&] { return mCardControl(&r.card, 0xFFFFFFFFu); },
       "Card.Control",
       {w(&r.card), 0xFFFFFFFFLL}},
      {"mUnitReset", [&] { return mUnitReset(hint); }, "Unit.Reset", {w(hint)}},
      {"mUnitOpen", [&] { return mUnitOpen(ain, 3); }, "Unit.Open", {w(ain), 3}},
      {"mUnitClose",
       [&] { return mUnitClose(clk, 0xFFFFFFFFu); },
       "Unit.Close",
       {w(clk), 0xFFFFFFFFLL}},
      {"mUnitControl", [&] { return mUnitControl(aout2, 0x10); }, "Unit.Control", {w(aout2), 0x10}},
      {"mAinEnable", [&] { return mAinEnable(ain); }, "Ain.Enable", {w(ain)}},
      {"mAinDisable", [&] { return mAinDisable(ain); }, "Ain.Disable", {w(ain)}},
      {"mAinReset", [&] { return mAinReset(ain); }, "Ain.AinReset", {w(ain)}},
      {"_mAinGet", [&] { return _mAinGet(ain, &sample); }, "Ain.Get", {w(ain), w(&sample)}},
      {"_mAinRead", [&] { return _mAinRead(ain, 4, buf); }, "Ain.Read", {w(ain), 4, w(buf)}},
      {"mAinSelectChannel",
       [&] { return mAinSelectChannel(ain, 2, 3); },
       "Ain.SelectChannel",
       {w(ain), 2, 3}},
      {"mAinSetTimeOut",
       [&] { return mAinSetTimeOut(ain, 0xFFFFFFFFu); },
       "Ain.SetTimeOut",
       {w(ain), 0xFFFFFFFFLL}},
      {"mAinSetGain", [&] { return mAinSetGain(ain, 8); }, "Ain.SetGain", {w(ain), 8}},
      {"mAinSetRange",
       [&] { return mAinSetRange(ain, -10000, 10000); },
       "Ain.SetRange",
       {w(ain), -10000, 10000}},
      {"mAinSetBufferLimit",
       [&] { return mAinSetBufferLimit(ain, -1); },
       "Ain.SetBufferLimit",
       {w(ain), -1}},
      {"mAinTrigger", [&] { return mAinTrigger(ain); }, "Ain.Trigger", {w(ain)}},
      {"mAoutEnable", [&] { return mAoutEnable(aout1); }, "Aout.Enable", {w(aout1)}},
      {"mAoutDisable", [&] { return mAoutDisable(aout2); }, "Aout.Disable", {w(aout2)}},
      {"mAoutReset", [&] { return mAoutReset(aout1); }, "Aout.AoutReset", {w(aout1)}},
      {"_mAoutPut 0xFFFF", [&] { return _mAoutPut(aout1, 0xFFFF); }, "Aout.Put", {w(aout1), 65535}},
      {"_mAoutPut 0x8000", [&] { return _mAoutPut(aout2, 0x8000); }, "Aout.Put", {w(aout2), 32768}},
      {"_mAoutWrite",
       [&] { return _mAoutWrite(aout2, 3, buf); },
       "Aout.Write",
       {w(aout2), 3, w(buf)}},
      {"mAoutSetTimeOut",
       [&] { return mAoutSetTimeOut(aout1, 250); },
       "Aout.SetTimeOut",
       {w(aout1), 250}},
      {"mAoutSetGain", [&] { return mAoutSetGain(aout1, 2); }, "Aout.SetGain", {w(aout1), 2}},
      {"mAoutSetRange",
       [&] { return mAoutSetRange(aout1, 0, 10000); },
       "Aout.SetRange",
       {w(aout1), 0, 10000}},
      {"mAoutSetBufferLimit",
       [&] { return mAoutSetBufferLimit(aout1, 1024); },
       "Aout.SetBufferLimit",
       {w(aout1), 1024}},
      {"mAoutTrigger", [&] { return mAoutTrigger(aout1); }, "Aout.Trigger", {w(aout1)}},
      {"mClockStart", [&] { return mClockStart(clk); }, "Clock.Start", {w(clk)}},
      {"mClockStop", [&] { return mClockStop(clk); }, "Clock.Stop", {w(clk)}},
      {"mClockReset", [&] { return mClockReset(clk); }, "Clock.ClockReset", {w(clk)}},
      {"mClockGetCount",
       [&] { return mClockGetCount(clk, &count); },
       "Clock.GetCount",
       {w(clk), w(&count)}},
      {"mClockSetRate",
       [&] { return mClockSetRate(clk, 1000); },
       "Clock.SetRate",
       {w(clk), M_CLOCK_RATE_PERIOD, 1000}},
      {"mClockSetRateFreq",
       [&] { return mClockSetRateFreq(clk, 1000); },
       "Clock.SetRate",
       {w(clk), M_CLOCK_RATE_FREQ, 1000}},
      {"mHintAttachHandler",
       [&] { return mHintAttachHandler(hint, testHandler, &flag); },
       "Hint.AttachHandler",
       {w(hint), w(&testHandler), w(&flag)}},
      {"mHintAttachHandler null data",
       [&] { return mHintAttachHandler(hint, testHandler, nullptr); },
       "Hint.AttachHandler",
       {w(hint), w(&testHandler), 0}},
      {"mHintDetachHandler",
       [&] { return mHintDetachHandler(hint); },
       "Hint.DetachHandler",
       {w(hint)}},
      {"mHintWaitTrigger",
       [&] { return mHintWaitTrigger(hint, -1); },
       "Hint.WaitTrigger",
       {w(hint), -1}},
      {"mHintGetStatus",
       [&] { return mHintGetStatus(hint, &status, &count); },
       "Hint.GetStatus",
       {w(hint), w(&status), w(&count)}},
      {"mHintSetPortMask",
       [&] { return mHintSetPortMask(hint, ain, 6, 0xFFFF0000u, 0x8000u, 1u); },
       "Hint.SetPortMask",
       {w(hint), w(ain), 6, 0xFFFF0000LL, 0x8000, 1}},
      {"mHintSetPortMask null unit",
       [&] { return mHintSetPortMask(hint, nullptr, -2, 0, 0, 0); },
       "Hint.SetPortMask",
       {w(hint), 0, -2, 0, 0, 0}},
      {"mHintResetPortMask",
       [&] { return mHintResetPortMask(hint); },
       "Hint.ResetPortMask",
       {w(hint)}},
      {"mHintSetCountMask",
       [&] { return mHintSetCountMask(hint, 10); },
       "Hint.SetCountMask",
       {w(hint), 10}},
      {"mHintResetCountMask",
       [&] { return mHintResetCountMask(hint); },
       "Hint.ResetCountMask",
       {w(hint)}},
      {"mHintSetWorkData",
       [&] { return mHintSetWorkData(hint, 7, 0xDEADBEEFu); },
       "Hint.SetWorkData",
       {w(hint), 7, 0xDEADBEEFLL}},
      {"mHintGetWorkData",
       [&] { return mHintGetWorkData(hint, 8, &work); },
       "Hint.GetWorkData",
       {w(hint), 8, w(&work)}},
  };

  // Counts rows so that each gets its own result value.
  int n = 0;
  for (const ForwardCase& c : cases) {
    // Puts the row's label into failure messages, since all rows run through the same checks.
    SCOPED_TRACE(c.call);
    // Clearing per row is what makes the count of one below meaningful; calls from earlier rows
    // would otherwise add up.
    slotLog().clear();
    // Alternate signs so a result that the client altered or replaced shows.
    const int result = (n % 2 == 0) ? 100 + n : -(100 + n);
    ++n;
    // Must be set before the call, because the recording slot returns this value.
    slotLog().result = result;
    EXPECT_EQ(c.invoke(), result);
    // Exactly one call is required, so a client that skips the slot or calls it twice fails. It is
    // an ASSERT because the next lines read element 0, and a failure here ends the test without
    // running the remaining rows.
    ASSERT_EQ(slotLog().calls.size(), 1u);
    EXPECT_EQ(slotLog().calls[0].slot, c.slot);
    // Comparing whole vectors checks the number and order of the arguments as well as their
    // values.
    EXPECT_EQ(slotLog().calls[0].args, c.args);
  }
}

}  // namespace
}  // namespace qeltest
