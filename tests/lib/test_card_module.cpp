// A card module for tests: four entry points at ordinals 1..4 and a counter record at ordinal 5.
// It builds a driver, card and one analog input unit per card number 1..16; what the driver
// slots do depends on the card number (fake_card.h).
#include <array>

#include "fake_card.h"
#include "mUntAin.h"
#include "qelw32.h"

#ifndef FAKE_CARD_TYPE
#error "FAKE_CARD_TYPE must be defined"
#endif

namespace {

using qeltest::FakeCardStats;

struct Instance {
  bool used;
  bool plain;  // special behaviour switched off by Config
  DriverInfo drv;
  CardInfo card;
  AinUnitInfo ain;
  std::array<UnitInfo*, 1> units;
};

std::array<Instance, qeltest::kFakeMaxCards + 1> g_cards{};
FakeCardStats g_stats{};

Instance* instanceOf(DriverInfo* dH) {
  for (Instance& in : g_cards) {
    if (in.used && &in.drv == dH) return &in;
  }
  return nullptr;
}

bool special(const Instance* in, int cardNo) { return !in->plain && in->drv.drvrNo == cardNo; }

int drvOpen(DriverInfo* dH, unsigned port, uint32_t mem, int irqNo, int dmaNo) {
  Instance* in = instanceOf(dH);
  ++g_stats.openCalls;
  g_stats.lastOpen = {port, mem, irqNo, dmaNo};
  if (special(in, qeltest::kCardRefusesOpen)) return M_ERR_ALREADY_OPEN;
  if ((dH->sts & M_STS_OPEN) != 0) return M_ERR_ALREADY_OPEN;
  dH->sts = M_STS_OPEN;
  return M_OK;
}

int drvClose(DriverInfo* dH) {
  Instance* in = instanceOf(dH);
  if ((dH->sts & M_STS_OPEN) == 0) return M_ERR_DRIVER_CLOSE;
  if (special(in, qeltest::kCardStaysOpen)) return M_OK;
  dH->sts = special(in, qeltest::kCardKeptAfterClose) ? M_STS_KEEP : 0;
  return M_OK;
}

int drvConfig(DriverInfo* dH, int config, int) {
  if (config != qeltest::kFakeConfigPlain) return M_ERR_NOT_SUPPORTED;
  instanceOf(dH)->plain = true;
  dH->sts &= ~M_STS_KEEP;
  return M_OK;
}

int drvGetConfig(DriverInfo*, int, int*) { return M_ERR_NOT_SUPPORTED; }
int drvAttach(DriverInfo*, DriverInfo*) { return M_ERR_NOT_SUPPORTED; }
int unitNotSupported(UnitInfo*, unsigned) { return M_ERR_NOT_SUPPORTED; }
int unitResetNotSupported(UnitInfo*) { return M_ERR_NOT_SUPPORTED; }
int cardNotSupported(CardInfo*, unsigned) { return M_ERR_NOT_SUPPORTED; }
int cardResetNotSupported(CardInfo*) { return M_ERR_NOT_SUPPORTED; }

void build(Instance& in, int cardNo, unsigned port, uint32_t mem, int irqNo, int dmaNo) {
  in = Instance{};
  in.used = true;
  DriverInfo& d = in.drv;
  d.mark = M_MARK_DRIVER;
  d.ver = M_OBJ_VERSION;
  d.type = FAKE_CARD_TYPE;
  d.drvrVer = M_OBJ_VERSION;
  d.drvrNo = cardNo;
  d.card = &in.card;
  d.ioAdr = port;
  d.memAdr = mem;
  d.irqNo = irqNo;
  d.dmaNo = dmaNo;
  d.Open = drvOpen;
  d.Close = drvClose;
  d.Config = drvConfig;
  d.GetConfig = drvGetConfig;
  d.AttachDriver = drvAttach;
  d.DetachDriver = drvAttach;

  CardInfo& c = in.card;
  c.mark = M_MARK_CARD;
  c.ver = M_OBJ_VERSION;
  c.type = FAKE_CARD_TYPE;
  c.cardVer = M_OBJ_VERSION;
  c.cardNo = cardNo;
  c.driver = &in.drv;
  c.Reset = cardResetNotSupported;
  c.Open = cardNotSupported;
  c.Close = cardNotSupported;
  c.Control = cardNotSupported;

  UnitInfo& u = in.ain.unit;
  u.mark = M_MARK_UNIT;
  u.ver = M_OBJ_VERSION;
  u.type = M_UNIT_AIN;
  u.unitVer = M_OBJ_VERSION;
  u.unitNo = 1;
  u.card = &in.card;
  u.irqNo = -1;
  u.Reset = unitResetNotSupported;
  u.Open = unitNotSupported;
  u.Close = unitNotSupported;
  u.Control = unitNotSupported;
  in.units = {&in.ain.unit};
  c.units = in.units.data();
  c.unitCnt = static_cast<int32_t>(in.units.size());
}

bool validCardNo(int cardNo) { return cardNo >= 1 && cardNo <= qeltest::kFakeMaxCards; }

int fakeGetVersion(int* ver_) {
  *ver_ = M_OBJ_VERSION;
  return M_OK;
}

int fakeCreateDriver(int cardNo, unsigned portAdr, uint32_t memAdr, int irqNo, int dmaNo,
                  void** dH_) {
  ++g_stats.createCalls;
  g_stats.lastCreateCardNo = cardNo;
  g_stats.lastCreate = {portAdr, memAdr, irqNo, dmaNo};
  if (!validCardNo(cardNo) || g_cards[cardNo].used) return M_ERR_FAIL;
  if (cardNo == qeltest::kCardNullDriver) {
    *dH_ = nullptr;
    return M_OK;
  }
  build(g_cards[cardNo], cardNo, portAdr, memAdr, irqNo, dmaNo);
  *dH_ = cardNo == qeltest::kCardForeignDriver ? static_cast<void*>(&g_cards[cardNo].card)
                                                : static_cast<void*>(&g_cards[cardNo].drv);
  if (cardNo == qeltest::kCardForeignDriver) g_cards[cardNo].used = false;
  return M_OK;
}

int fakeCloseDriver(void* dH) {
  ++g_stats.closeCalls;
  g_stats.lastClosed = dH;
  Instance* in = instanceOf(static_cast<DriverInfo*>(dH));
  if (in == nullptr) return M_ERR_FAIL;
  *in = Instance{};
  return M_OK;
}

int fakeLocateDriver(int cardNo, void** dH_) {
  ++g_stats.locateCalls;
  if (!validCardNo(cardNo) || !g_cards[cardNo].used) return M_ERR_FAIL;
  *dH_ = &g_cards[cardNo].drv;
  return M_OK;
}

FakeCardStats* fakeCardStats() { return &g_stats; }

}  // namespace

extern "C" QELW32_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ++g_stats.attachCalls;
  return TRUE;
}

QEL_ORDINAL_TABLE(fakeGetVersion, fakeCreateDriver, fakeCloseDriver, fakeLocateDriver,
                  fakeCardStats);
