// A stand-in card module for the tool tests: one card whose analog input offers as many channels
// as FAKE_CARD_CHANNELS says (default 16) and, with FAKE_CARD_HANDLERS=1, an interrupt unit that
// takes a handler and calls it from a thread of its own after every input trigger
// (FAKE_CARD_HANDLERS=silent: takes the handler and never calls it).  Samples read as code 0.
// It lets the tests reach what the real card cannot show: more channels than a tool's sample
// buffer, and the self-test's handler mode.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "qel.h"

namespace {

constexpr unsigned kCardType = M_KQ_CARD_TYPE;
constexpr int kUnits = 5;
constexpr int kRange = 10000;  // mV
constexpr int kPorts = 8;
// At least this long per status query: 100000 queries at 20 microseconds take 2 seconds or more.
constexpr auto kStatusRequestTime = std::chrono::microseconds(20);

// One block holds the driver, the card, its five units and the table that points to them. Those
// pointers lead back into the same block, so a Card must stay where build() made it and never be
// copied.
struct Card {
  DriverInfo driver;
  CardInfo card;
  AinUnitInfo ain;
  AoutUnitInfo aout1;
  AoutUnitInfo aout2;
  ClockUnitInfo clock;
  HintUnitInfo hint;
  UnitInfo* units[kUnits];
};

Card* theCard = nullptr;
int theCardNo = 0;

// Held while handler, callHandler or handlerThread is read or changed.
std::mutex handlerLock;
mHintHandler handler = nullptr;
bool callHandler = false;
std::thread handlerThread;

int notSupported() { return M_ERR_NOT_SUPPORTED; }

// One body for the slots this card refuses. The types given where a slot is filled pick the
// matching signature, so a caller gets M_ERR_NOT_SUPPORTED instead of jumping through a null
// pointer.
template <class... A>
int unsupported(A...) {
  return notSupported();
}

int ok0(UnitInfo*) { return M_OK; }
// Assigns the whole status, so opening again also drops M_STS_ENABLED.
int unitOpen(UnitInfo* u, unsigned) {
  u->sts = M_STS_OPEN;
  return M_OK;
}
int unitClose(UnitInfo* u, unsigned) {
  u->sts = 0;
  return M_OK;
}
// Leaves the unit closed: until it is opened again, Control answers M_ERR_STATE.
int unitReset(UnitInfo* u) {
  u->sts = 0;
  return M_OK;
}
// The interrupt unit has no Enable slot filled here; control 1 and 2 switch M_STS_ENABLED on and
// off, which ainTrigger checks. Other values, and other units, succeed without effect.
int unitControl(UnitInfo* u, unsigned control) {
  if (!(u->sts & M_STS_OPEN)) return M_ERR_STATE;
  if (u->type == M_UNIT_HINT && control == 1) u->sts |= M_STS_ENABLED;
  if (u->type == M_UNIT_HINT && control == 2) u->sts &= ~M_STS_ENABLED;
  return M_OK;
}
int enable(UnitInfo* u) {
  u->sts |= M_STS_ENABLED;
  return M_OK;
}
int disable(UnitInfo* u) {
  u->sts &= ~M_STS_ENABLED;
  return M_OK;
}

// Call with handlerLock held. Does nothing when no thread was started or the last one is already
// joined.
void joinHandler() {
  if (handlerThread.joinable()) handlerThread.join();
}

// Returns the number of samples, as ainRead does, not M_OK.
int ainGet(UnitInfo*, unsigned short* data_) {
  *data_ = 0;
  return 1;
}
// The size counts samples, not bytes, and is not held against the selection; pBuf must have room
// for all of them.
int ainRead(UnitInfo*, int size, unsigned short* pBuf) {
  std::memset(pBuf, 0, sizeof(unsigned short) * static_cast<size_t>(size));
  return size;
}
// The end of the selection counts, not just its start: with 16 channels, channel 15 and count 1
// pass (16), while channel 15 and count 2 are refused (17) and the old selection stays.
int ainSelect(UnitInfo* u, int channel, int count) {
  auto* a = reinterpret_cast<AinUnitInfo*>(u);
  if (channel < 0 || count < 1 || channel + count > a->chCnt) return M_ERR_RANGE;
  a->selCh = channel;
  a->selCnt = count;
  return M_OK;
}
int ainSetGain(UnitInfo* u, int gain) {
  reinterpret_cast<AinUnitInfo*>(u)->gain = gain;
  return M_OK;
}
int ainTrigger(UnitInfo*) {
  std::lock_guard<std::mutex> g(handlerLock);
  if (handler != nullptr && callHandler && (theCard->hint.unit.sts & M_STS_ENABLED)) {
    // Assigning to a thread that is still joinable ends the program, so the previous call is
    // waited for first. The new one is not: the trigger returns while the handler may still be
    // running.
    joinHandler();
    handlerThread = std::thread(handler);
  }
  return M_OK;
}
int aoutPut(UnitInfo*, unsigned short) { return M_OK; }

// The mode is read at each attach. Unset refuses the handler and changes nothing; "silent" stores
// it without calls; any other text, even an empty one, turns the calls on.
int hintAttach(UnitInfo*, mHintHandler h, void*) {
  const char* mode = std::getenv("FAKE_CARD_HANDLERS");
  if (mode == nullptr) return M_ERR_NOT_SUPPORTED;
  std::lock_guard<std::mutex> g(handlerLock);
  handler = h;
  callHandler = std::string(mode) != "silent";
  return M_OK;
}
// Waits for the last handler call before forgetting the handler, so none is running on return. The
// unit is not looked at, which lets the closing paths pass nullptr.
int hintDetach(UnitInfo*) {
  std::lock_guard<std::mutex> g(handlerLock);
  joinHandler();
  handler = nullptr;
  return M_OK;
}
// Reports a trigger at once, whatever the time limit.
int hintWait(UnitInfo*, int) { return M_OK; }
// While handlers are called, as slow as a status request to a card would be, so the
// self-test's 100000 queries span seconds, not the microseconds a thread takes to start.
int hintStatus(UnitInfo*, unsigned int* s, unsigned int* c) {
  bool calling;
  {
    // The flag is copied so that the sleep runs without the lock and does not hold up a trigger or
    // detach.
    std::lock_guard<std::mutex> g(handlerLock);
    calling = callHandler;
  }
  if (calling) std::this_thread::sleep_for(kStatusRequestTime);
  *s = 0;
  *c = 0;
  return M_OK;
}

// Goes through each unit's own Open slot, so all kUnits entries of the table must be filled.
int cardOpen(CardInfo* c, unsigned control) {
  for (int i = 0; i < kUnits; ++i) c->units[i]->Open(c->units[i], control);
  c->sts = M_STS_OPEN;
  return M_OK;
}
int cardClose(CardInfo* c, unsigned control) {
  for (int i = 0; i < kUnits; ++i) c->units[i]->Close(c->units[i], control);
  c->sts = 0;
  return M_OK;
}
// A reset closes the card and its units; they must be opened again before use.
int cardReset(CardInfo* c) { return cardClose(c, 0); }
int cardControl(CardInfo*, unsigned) { return M_OK; }

int driverOpen(DriverInfo* d, unsigned, uint32_t, int, int) {
  d->sts = M_STS_OPEN;
  return M_OK;
}
int driverClose(DriverInfo* d) {
  d->sts = 0;
  return M_OK;
}

void initUnit(UnitInfo& u, uint32_t type, int no, CardInfo* card, uint32_t port) {
  u.mark = M_MARK_UNIT;
  u.ver = M_OBJ_VERSION;
  u.type = type;
  u.unitVer = M_OBJ_VERSION;
  u.unitNo = no;
  u.ioAdr = port;
  u.ioSize = kPorts;
  u.irqNo = -1;
  u.card = card;
  u.Reset = unitReset;
  u.Open = unitOpen;
  u.Close = unitClose;
  u.Control = unitControl;
}

void initAout(AoutUnitInfo& a, int no, CardInfo* card, uint32_t port) {
  initUnit(a.unit, M_UNIT_AOUT, no, card, port);
  a.Enable = enable;
  a.Disable = disable;
  a.AoutReset = ok0;
  a.Put = aoutPut;
  a.Write = unsupported<UnitInfo*, int, unsigned short*>;
  a.SetTimeOut = unsupported<UnitInfo*, unsigned>;
  a.SetGain = unsupported<UnitInfo*, int>;
  a.SetRange = unsupported<UnitInfo*, int, int>;
  a.SetBufferLimit = unsupported<UnitInfo*, int>;
  a.Trigger = unsupported<UnitInfo*>;
  // Fixed values, since SetGain and SetRange are refused for the outputs.
  a.gain = 1;
  a.rangeLow = -kRange;
  a.rangeHigh = kRange;
}

Card* build(int cardNo, uint32_t port) {
  // The braces zero everything, so each status starts closed and slots not set below stay null.
  auto* k = new Card{};
  const char* channels = std::getenv("FAKE_CARD_CHANNELS");
  CardInfo* c = &k->card;
  DriverInfo* d = &k->driver;
  d->mark = M_MARK_DRIVER;
  d->ver = M_OBJ_VERSION;
  d->type = kCardType;
  d->drvrVer = M_OBJ_VERSION;
  d->drvrNo = cardNo;
  d->card = c;
  d->ioAdr = port;
  d->irqNo = -1;
  d->Open = driverOpen;
  d->Close = driverClose;
  d->Config = unsupported<DriverInfo*, int, int>;
  d->GetConfig = unsupported<DriverInfo*, int, int*>;
  d->AttachDriver = unsupported<DriverInfo*, DriverInfo*>;
  d->DetachDriver = unsupported<DriverInfo*, DriverInfo*>;
  c->mark = M_MARK_CARD;
  c->ver = M_OBJ_VERSION;
  c->type = kCardType;
  c->cardVer = M_OBJ_VERSION;
  c->cardNo = cardNo;
  c->ioAdr[0] = port;
  c->ioSize[0] = kPorts;
  c->irqNo[0] = -1;
  c->driver = d;
  c->unitCnt = kUnits;
  c->units = k->units;
  c->Reset = cardReset;
  c->Open = cardOpen;
  c->Close = cardClose;
  c->Control = cardControl;

  AinUnitInfo& a = k->ain;
  initUnit(a.unit, M_UNIT_AIN, 1, c, port);
  a.Enable = enable;
  a.Disable = disable;
  a.AinReset = ok0;
  a.Get = ainGet;
  a.Read = ainRead;
  a.SelectChannel = ainSelect;
  a.SetTimeOut = unsupported<UnitInfo*, unsigned>;
  a.SetGain = ainSetGain;
  a.SetRange = unsupported<UnitInfo*, int, int>;
  a.SetBufferLimit = unsupported<UnitInfo*, int>;
  a.Trigger = ainTrigger;
  // Read once per card, so a later change counts only for the next one created. Text without a
  // leading number gives 0, and then ainSelect refuses every selection.
  a.chCnt = channels != nullptr ? std::atoi(channels) : 16;
  a.selCnt = 1;
  a.gain = 1;
  a.rangeLow = -kRange;
  a.rangeHigh = kRange;
  initAout(k->aout1, 1, c, port);
  initAout(k->aout2, 2, c, port);

  ClockUnitInfo& clk = k->clock;
  initUnit(clk.unit, M_UNIT_CLOCK, 1, c, port);
  clk.Start = ok0;
  clk.Stop = ok0;
  clk.ClockReset = ok0;
  clk.GetCount = unsupported<UnitInfo*, unsigned*>;
  clk.SetRate = unsupported<UnitInfo*, int, unsigned>;

  HintUnitInfo& h = k->hint;
  initUnit(h.unit, M_UNIT_HINT, 1, c, port);
  h.AttachHandler = hintAttach;
  h.DetachHandler = hintDetach;
  h.WaitTrigger = hintWait;
  h.GetStatus = hintStatus;
  h.SetPortMask = unsupported<UnitInfo*, UnitInfo*, int, unsigned, unsigned, unsigned>;
  h.ResetPortMask = unsupported<UnitInfo*>;
  h.SetCountMask = unsupported<UnitInfo*, unsigned>;
  h.ResetCountMask = unsupported<UnitInfo*>;
  h.SetWorkData = unsupported<UnitInfo*, int, unsigned>;
  h.GetWorkData = unsupported<UnitInfo*, int, unsigned*>;

  // The order in which cardOpen and cardClose visit the units.
  k->units[0] = &a.unit;
  k->units[1] = &k->aout1.unit;
  k->units[2] = &k->aout2.unit;
  k->units[3] = &clk.unit;
  k->units[4] = &h.unit;
  return k;
}

}  // namespace

extern "C" {

QELW32_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH && theCard != nullptr) {
    // The handler thread is joined before the card it may use is freed, for a caller that unloads
    // without closing the driver.
    hintDetach(nullptr);
    delete theCard;
    theCard = nullptr;
  }
  return TRUE;
}

int WINAPI fake_mGetVersion(int* ver_) {
  *ver_ = M_OBJ_VERSION;
  return M_OK;
}

int WINAPI fake_mCreateDriver(int cardNo, unsigned int port, uint32_t, int, int,
                                    DriverInfo** dH_) {
  // One card at a time: a second create fails, even for another number, until the first is closed.
  if (theCard != nullptr) return M_ERR_FAIL;
  theCard = build(cardNo, port);
  theCardNo = cardNo;
  *dH_ = &theCard->driver;
  return M_OK;
}

int WINAPI fake_mCloseDriver(DriverInfo* dH) {
  // Only the driver handed out for the current card is accepted. Closing frees the whole block, so
  // pointers to its card and units end with it.
  if (theCard == nullptr || dH != &theCard->driver) return M_ERR_FAIL;
  hintDetach(nullptr);
  delete theCard;
  theCard = nullptr;
  return M_OK;
}

int WINAPI fake_mLocateDriver(int cardNo, DriverInfo** dH_) {
  // theCardNo keeps its value after a close, so theCard is tested first. On failure the caller's
  // pointer is left unwritten.
  if (theCard == nullptr || cardNo != theCardNo) return M_ERR_FAIL;
  *dH_ = &theCard->driver;
  return M_OK;
}

// The loader binds the four entry points by ordinal only.
QEL_ORDINAL_TABLE(fake_mGetVersion, fake_mCreateDriver, fake_mCloseDriver, fake_mLocateDriver);

}  // extern "C"
