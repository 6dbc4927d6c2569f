// A complete driver, card and unit set built in the test's own memory, every slot recording.
#pragma once

#include <array>

#include "qel.h"
#include "recording_slots.h"

namespace qeltest {

// Gives tests a linked driver, card and five units without loading a card module. The constructor
// writes valid headers, joins the records by pointers and puts a recording function in the slots,
// so a client call made on a record ends up in the slot log under the name given here. The object
// owns everything its pointers refer to, so it must outlive any call made through them.
inline constexpr uint32_t kTestCardType = 0x7423;  // no module of this type exists
inline constexpr int kTestCardNo = 3;

struct FakeRecords {
  DriverInfo drv{};
  CardInfo card{};
  AinUnitInfo ain{};
  AoutUnitInfo aout1{};
  AoutUnitInfo aout2{};
  ClockUnitInfo clk{};
  HintUnitInfo hint{};
  std::array<UnitInfo*, 5> units{};

  FakeRecords() {
    drv.mark = M_MARK_DRIVER;
    drv.ver = M_OBJ_VERSION;
    drv.type = kTestCardType;
    drv.drvrVer = M_OBJ_VERSION;
    drv.drvrNo = kTestCardNo;
    // Driver and card refer to each other; line up both links when changing either, since client
    // code may start from one or the other.
    drv.card = &card;
    // The name is a template argument, fixed at compile time for each slot, and it has to match
    // the text a test expects in the log.
    record<"Driver.Open">(drv.Open);
    record<"Driver.Close">(drv.Close);
    record<"Driver.Config">(drv.Config);
    record<"Driver.GetConfig">(drv.GetConfig);
    record<"Driver.AttachDriver">(drv.AttachDriver);
    record<"Driver.DetachDriver">(drv.DetachDriver);

    card.mark = M_MARK_CARD;
    card.ver = M_OBJ_VERSION;
    card.type = kTestCardType;
    card.cardVer = M_OBJ_VERSION;
    card.cardNo = kTestCardNo;
    card.driver = &drv;
    record<"Card.Reset">(card.Reset);
    record<"Card.Open">(card.Open);
    record<"Card.Close">(card.Close);
    record<"Card.Control">(card.Control);

    initUnit(ain.unit, M_UNIT_AIN, 1);
    // All unit types share the four "Unit." names, so the log tells units apart only by the first
    // argument, the record's address.
    record<"Unit.Reset">(ain.unit.Reset);
    record<"Unit.Open">(ain.unit.Open);
    record<"Unit.Close">(ain.unit.Close);
    record<"Unit.Control">(ain.unit.Control);
    record<"Ain.Enable">(ain.Enable);
    record<"Ain.Disable">(ain.Disable);
    // AinReset is a slot of its own beside the common Unit.Reset, and the different names show
    // which of the two a call reached.
    record<"Ain.AinReset">(ain.AinReset);
    record<"Ain.Get">(ain.Get);
    record<"Ain.Read">(ain.Read);
    record<"Ain.SelectChannel">(ain.SelectChannel);
    record<"Ain.SetTimeOut">(ain.SetTimeOut);
    record<"Ain.SetGain">(ain.SetGain);
    record<"Ain.SetRange">(ain.SetRange);
    record<"Ain.SetBufferLimit">(ain.SetBufferLimit);
    record<"Ain.Trigger">(ain.Trigger);

    // Unit numbers count per type: aout1 gets 1 and aout2 gets 2, although ain is also number 1.
    // Both outputs log the same slot names.
    for (AoutUnitInfo* a : {&aout1, &aout2}) {
      initUnit(a->unit, M_UNIT_AOUT, a == &aout1 ? 1 : 2);
      record<"Unit.Reset">(a->unit.Reset);
      record<"Unit.Open">(a->unit.Open);
      record<"Unit.Close">(a->unit.Close);
      record<"Unit.Control">(a->unit.Control);
      record<"Aout.Enable">(a->Enable);
      record<"Aout.Disable">(a->Disable);
      record<"Aout.AoutReset">(a->AoutReset);
      record<"Aout.Put">(a->Put);
      record<"Aout.Write">(a->Write);
      record<"Aout.SetTimeOut">(a->SetTimeOut);
      record<"Aout.SetGain">(a->SetGain);
      record<"Aout.SetRange">(a->SetRange);
      record<"Aout.SetBufferLimit">(a->SetBufferLimit);
      record<"Aout.Trigger">(a->Trigger);
    }

    initUnit(clk.unit, M_UNIT_CLOCK, 1);
    record<"Unit.Reset">(clk.unit.Reset);
    record<"Unit.Open">(clk.unit.Open);
    record<"Unit.Close">(clk.unit.Close);
    record<"Unit.Control">(clk.unit.Control);
    record<"Clock.Start">(clk.Start);
    record<"Clock.Stop">(clk.Stop);
    record<"Clock.ClockReset">(clk.ClockReset);
    record<"Clock.GetCount">(clk.GetCount);
    record<"Clock.SetRate">(clk.SetRate);

    initUnit(hint.unit, M_UNIT_HINT, 1);
    record<"Unit.Reset">(hint.unit.Reset);
    record<"Unit.Open">(hint.unit.Open);
    record<"Unit.Close">(hint.unit.Close);
    record<"Unit.Control">(hint.unit.Control);
    record<"Hint.AttachHandler">(hint.AttachHandler);
    record<"Hint.DetachHandler">(hint.DetachHandler);
    record<"Hint.WaitTrigger">(hint.WaitTrigger);
    record<"Hint.GetStatus">(hint.GetStatus);
    record<"Hint.SetPortMask">(hint.SetPortMask);
    record<"Hint.ResetPortMask">(hint.ResetPortMask);
    record<"Hint.SetCountMask">(hint.SetCountMask);
    record<"Hint.ResetCountMask">(hint.ResetCountMask);
    record<"Hint.SetWorkData">(hint.SetWorkData);
    record<"Hint.GetWorkData">(hint.GetWorkData);

    // The list holds the common unit part of each record, and card.units points straight into this
    // member array, so the array must not move.
    units = {&ain.unit, &aout1.unit, &aout2.unit, &clk.unit, &hint.unit};
    card.units = units.data();
    card.unitCnt = static_cast<int32_t>(units.size());
  }

  // A copy would keep pointers to the original's card, driver and unit list, so copying is
  // refused. Declaring these also rules out implicit moves.
  FakeRecords(const FakeRecords&) = delete;
  FakeRecords& operator=(const FakeRecords&) = delete;

 private:
  // Fills only the common header and the link back to the card. Slots are left alone, so each
  // caller installs its own afterwards.
  void initUnit(UnitInfo& u, uint32_t type, int32_t no) {
    u.mark = M_MARK_UNIT;
    u.ver = M_OBJ_VERSION;
    u.type = type;
    u.unitVer = M_OBJ_VERSION;
    u.unitNo = no;
    u.irqNo = -1;
    u.card = &card;
  }
};

}  // namespace qeltest
