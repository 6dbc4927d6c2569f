// The module's load, exports, entry points and the bring-up and teardown of a card, seen
// request by request on the fake bus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <set>
#include <string>

#include "module_fixture.h"
#include "dev_card_registers.h"

namespace kqtest {
namespace {

// Finds the module relative to the test program, not the working directory: /b/bin/t gives
// /b/bin/../lib/qel/kq7420.so.
std::string modulePath() {
  char exe[PATH_MAX] = {};
  // readlink adds no terminator, so the string is built from the returned length. On failure the
  // directory falls back to ".", which has no slash and passes through the cut below unchanged.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(".");
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../lib/qel/kq7420.so";
}

// Asks nm for the defined dynamic symbols and keeps the names. If the command cannot be started
// the set is empty, which the caller treats as a failure of its own and not as a module without
// exports.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
  std::set<std::string> out;
  const std::string cmd = "nm -D --defined-only " + path;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), p) != nullptr) {
    std::string s(line.data());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    // The name is the last field: "0000000000001139 T DllMain" gives "DllMain". In a line without
    // a space, rfind returns npos, and adding 1 wraps to 0, so the whole line is kept.
    s = s.substr(s.rfind(' ') + 1);
    // AddressSanitizer adds an indicator symbol beside every exported variable.
    if (s.rfind("__odr_asan.", 0) == 0) continue;
    out.insert(s);
  }
  pclose(p);
  return out;
}

size_t countCode(const std::vector<Request>& rs, uint32_t code) {
  size_t n = 0;
  // The comparison counts as 0 or 1.
  for (const auto& r : rs) n += r.code == code;
  return n;
}

using Entry = ModuleTest;

// Compares in both directions, so an extra export and a lost one each fail with the symbol's name.
TEST_F(Entry, ExportsOnlyItsEntryPoints) {
  const auto syms = definedDynamicSymbols(modulePath());
  ASSERT_FALSE(syms.empty()) << "nm found nothing in " << modulePath();
  const std::set<std::string> allowed = {"DllMain", "mGetVersion", "mCreateDriver",
                                         "mCloseDriver", "mLocateDriver", "qel_ordinals"};
  for (const auto& s : syms) EXPECT_TRUE(allowed.count(s)) << "unexpected export " << s;
  for (const auto& s : allowed) EXPECT_TRUE(syms.count(s)) << "missing export " << s;
}

// Ordinals start at 1 in the order of the names array, so index 0 pairs with ordinal 1. Reordering
// the module's exports would break callers that bind by number.
TEST_F(Entry, OrdinalsMatchNamesAndVersionIs0x210) {
  load();
  const char* names[] = {"mGetVersion", "mCreateDriver", "mCloseDriver", "mLocateDriver"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(GetProcAddress(mod_, MAKEINTRESOURCE(i + 1)), GetProcAddress(mod_, names[i]))
        << names[i];
  }
  int ver = 0;
  EXPECT_EQ(e_.getVersion(&ver), M_OK);
  EXPECT_EQ(ver, 0x210);
}

// Both versions must fit. The command driver is accepted at 0x0202 and 0x0203 but not at 0x0201;
// the card device is accepted from 0x0200 to 0x027F in these rows, and refused at 0x0280 and
// 0x0310.
TEST_F(Entry, CardDeviceAndCommandDriverVersionsDecideTheLoad) {
  struct Case {
    int comd, cardDev;
    bool loads;
  } cases[] = {
      {0x0203, 0x0210, true}, {0x0203, 0x027F, true}, {0x0203, 0x0280, false},
      {0x0203, 0x0310, false}, {0x0202, 0x0200, true}, {0x0201, 0x0210, false},
  };
  for (const auto& c : cases) {
    bus.reset();
    bus.comdVersion = c.comd;
    bus.cardDevVersion = c.cardDev;
    // Loaded directly, because a failed load is an expected result in half of the rows.
    HMODULE m = LoadLibraryA(kModuleName);
    EXPECT_EQ(m != nullptr, c.loads) << std::hex << c.comd << " " << c.cardDev;
    // Without this the module would stay loaded and the next LoadLibraryA would only raise its
    // count, skipping the version check.
    if (m != nullptr) FreeLibrary(m);
  }
}

// Each row breaks one argument: a card number outside 1 to 16, a port above 0xFFFF, or an irq that
// is not accepted. The module has to be loaded first, and the log is then cleared, so that
// requests made by the load are not counted.
TEST_F(Entry, CreateDriverRefusesBadArgumentsWithoutAnyRequest) {
  load();
  struct Case {
    int cardNo;
    unsigned port;
    int irq;
  } cases[] = {{0, 0x300, 5}, {17, 0x300, 5}, {-1, 0x300, 5}, {1, 0x10000, 5},
               {1, 0x300, 7}, {1, 0x300, 3}, {1, 0x300, -2}};
  for (const auto& c : cases) {
    bus.clearLogs();
    // A marker that is never dereferenced; finding it unchanged shows that a refused call leaves
    // the output pointer alone, where a null start value could not tell this from a write of null.
    DriverInfo* d = reinterpret_cast<DriverInfo*>(0x1);
    EXPECT_EQ(e_.createDriver(c.cardNo, c.port, 0, c.irq, 0, &d), M_ERR_RANGE)
        << c.cardNo << " " << c.port << " " << c.irq;
    EXPECT_EQ(d, reinterpret_cast<DriverInfo*>(0x1));
    EXPECT_TRUE(bus.requests().empty());
  }
}

TEST_F(Entry, BringUpWithInterruptRegistersFourResourcesAndTheEvent) {
  DriverInfo* d = create(1, 0x300, 5);
  ASSERT_NE(d, nullptr);
  const auto reg = bus.registry();
  ASSERT_EQ(reg.size(), 4u);
  struct Want {
    int type, data, size, share;
  } want[] = {{0xF701, M_KQ_CARD_TYPE, 0, 1}, {M_KQ_CARD_TYPE, 1, 0, 0}, {0xF702, 0x300, 8, 0}, {0xF703, 5, 0, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reg[i].type, want[i].type);
    EXPECT_EQ(reg[i].data, want[i].data);
    EXPECT_EQ(reg[i].size, want[i].size);
    EXPECT_EQ(reg[i].share, want[i].share);
  }
  const auto rs = bus.requests();
  EXPECT_EQ(countCode(rs, kCdOpenCard), 1u);
  EXPECT_EQ(countCode(rs, kCdCreateIntrpt), 1u);
  EXPECT_NE(bus.intrptEvent(), nullptr);
  CardInfo* c = d->card;
  HintUnitInfo* h = reinterpret_cast<HintUnitInfo*>(c->units[4]);
  EXPECT_EQ(h->intId, 1);
  EXPECT_EQ(h->intIrq, 5);
  EXPECT_EQ(h->intCardNo, 1);
  EXPECT_EQ(h->intPort, 0x300);
  EXPECT_EQ(h->intEvent.hEvent, bus.intrptEvent());
  EXPECT_EQ(h->unit.irqNo, 5);
  EXPECT_EQ(d->irqNo, 5);
  EXPECT_EQ(c->irqNo[0], 5);
}

// An irq of 0 passed to create means no line, and the records and the open request then carry -1
// in its place. The event is still created, but it is never handed to the card device.
TEST_F(Entry, BringUpWithoutInterruptRegistersThreeAndNoInterrupt) {
  DriverInfo* d = create(2, 0x300, 0);
  ASSERT_NE(d, nullptr);
  const auto reg = bus.registry();
  ASSERT_EQ(reg.size(), 3u);
  EXPECT_EQ(reg[2].type, 0xF702);
  const auto rs = bus.requests();
  EXPECT_EQ(countCode(rs, kCdCreateIntrpt), 0u);
  for (const auto& r : rs)
    if (r.code == kCdOpenCard) {
      EXPECT_EQ(r.words, (std::vector<uint32_t>{2, uint32_t(-1), 0x300}));
    }
  HintUnitInfo* h = reinterpret_cast<HintUnitInfo*>(d->card->units[4]);
  EXPECT_EQ(h->intId, 0);
  EXPECT_NE(h->intEvent.hEvent, nullptr);
  EXPECT_EQ(h->unit.irqNo, -1);
  EXPECT_EQ(d->irqNo, -1);
  bus.clearLogs();
  EXPECT_EQ(e_.closeDriver(d), M_OK);
  // Nothing was connected at bring-up, so teardown must not send a matching close.
  EXPECT_EQ(countCode(bus.requests(), kCdCloseIntrpt), 0u);
  EXPECT_TRUE(bus.registry().empty());
}

TEST_F(Entry, RecordsAreLinkedAndFilled) {
  DriverInfo* d = create(3, 0x300, 5);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mark, 0xC73Eu);
  EXPECT_EQ(d->type, M_KQ_CARD_TYPE);
  EXPECT_EQ(d->drvrNo, 3);
  EXPECT_EQ(d->ioAdr, 0x300u);
  EXPECT_EQ(d->handleDLL, nullptr);
  CardInfo* c = d->card;
  EXPECT_EQ(c->mark, 0xC73Du);
  EXPECT_EQ(c->driver, d);
  EXPECT_EQ(c->cardNo, 3);
  EXPECT_EQ(c->ioSize[0], 8);
  ASSERT_EQ(c->unitCnt, 5);
  const struct {
    uint32_t type;
    int no;
  } order[] = {{0x602, 1}, {0x601, 1}, {0x601, 2}, {0x403, 1}, {0x101, 1}};
  for (int i = 0; i < 5; ++i) {
    UnitInfo* u = c->units[i];
    EXPECT_EQ(u->mark, 0xC73Cu);
    EXPECT_EQ(u->type, order[i].type);
    EXPECT_EQ(u->unitNo, order[i].no);
    EXPECT_EQ(u->card, c);
    EXPECT_EQ(u->upper, nullptr);
    EXPECT_EQ(u->units, nullptr);
    EXPECT_EQ(u->ioAdr, 0x300u);
    EXPECT_EQ(u->ioSize, 8);
    EXPECT_EQ(u->sts, 0u);
  }
  int para = 77;
  EXPECT_EQ(d->GetConfig(d, 0, &para), M_ERR_NOT_SUPPORTED);
  EXPECT_EQ(para, 77);
  EXPECT_EQ(d->Config(d, 0, 0), M_ERR_NOT_SUPPORTED);
  EXPECT_EQ(d->AttachDriver(d, d), M_ERR_NOT_SUPPORTED);
  EXPECT_EQ(d->DetachDriver(d, d), M_ERR_NOT_SUPPORTED);
}

// Registration comes before the probe, so a failed probe has to withdraw what was already
// registered. The card device is never asked to open, and the number cannot be located afterwards.
TEST_F(Entry, NoCardAtThePortLeavesNothingRegistered) {
  load();
  bus.cardPresent = false;
  DriverInfo* d = nullptr;
  EXPECT_EQ(e_.createDriver(1, 0x300, 0, 5, 0, &d), M_ERR_FAIL);
  EXPECT_EQ(d, nullptr);
  EXPECT_TRUE(bus.registry().empty());
  EXPECT_EQ(countCode(bus.requests(), kCdOpenCard), 0u);
  // The probe reads 99 + 1000 status words, and writes nothing after acquisition on.
  const auto log = bus.portLog();
  size_t statusReads = 0;
  bool wroteAfterOn = false, on = false;
  for (const auto& a : log) {
    if (!a.write && a.port == 0x300) ++statusReads;
    // Tested before the flag is set below, so the write that turns acquisition on is not counted
    // against itself.
    if (a.write && on) wroteAfterOn = true;
    if (a.write && a.port == 0x300 && a.value == 0x8000) on = true;
  }
  EXPECT_EQ(statusReads, 1099u);
  EXPECT_FALSE(wroteAfterOn);
  DriverInfo* located = nullptr;
  EXPECT_EQ(e_.locateDriver(1, &located), M_ERR_FAIL);
}

// A card number or port range held elsewhere is refused before any register is touched, so
// a second process cannot disturb the process that drives the card.
TEST_F(Entry, HeldResourcesAreRefusedBeforeAnyRegisterAccess) {
  struct Case {
    int type, data, size;
  } cases[] = {{M_KQ_CARD_TYPE, 1, 0}, {0xF702, 0x300, 8}, {0xF702, 0x304, 8}, {0xF702, 0x2FC, 8}};
  for (const auto& c : cases) {
    bus.reset();
    bus.holdResource(c.type, c.data, c.size, 0);
    load();
    DriverInfo* d = nullptr;
    EXPECT_EQ(e_.createDriver(1, 0x300, 0, 5, 0, &d), M_ERR_FAIL) << std::hex << c.data;
    EXPECT_TRUE(bus.portLog().empty()) << "a refused open touched the card";
    EXPECT_EQ(bus.registry().size(), 1u) << "registrations left behind";
    EXPECT_EQ(countCode(bus.requests(), kCdOpenCard), 0u);
    unload();
  }
}

// Refuses the two card-device steps in turn. If the open is refused there is nothing to close, but
// if the interrupt is refused the card is already open and needs exactly one close. Both ways the
// registry ends empty.
TEST_F(Entry, CardDeviceRefusalsUndoEverything) {
  for (const bool refuseIntrpt : {false, true}) {
    bus.reset();
    bus.refuseOpenCard = !refuseIntrpt;
    bus.refuseCreateIntrpt = refuseIntrpt;
    load();
    DriverInfo* d = nullptr;
    EXPECT_EQ(e_.createDriver(1, 0x300, 0, 5, 0, &d), M_ERR_FAIL);
    EXPECT_TRUE(bus.registry().empty());
    EXPECT_EQ(countCode(bus.requests(), kCdCloseCard), refuseIntrpt ? 1u : 0u);
    DriverInfo* located = nullptr;
    EXPECT_EQ(e_.locateDriver(1, &located), M_ERR_FAIL);
    unload();
  }
}

TEST_F(Entry, SecondCreateForTheSameNumberFailsAndLeavesTheFirst) {
  DriverInfo* d = create(1, 0x300, 5);
  ASSERT_NE(d, nullptr);
  // With the log cleared, the empty request list below shows that the module refuses a number in
  // use by itself, before asking the bus.
  bus.clearLogs();
  DriverInfo* d2 = nullptr;
  EXPECT_EQ(e_.createDriver(1, 0x300, 0, 5, 0, &d2), M_ERR_FAIL);
  EXPECT_EQ(d2, nullptr);
  EXPECT_TRUE(bus.requests().empty());
  DriverInfo* located = nullptr;
  EXPECT_EQ(e_.locateDriver(1, &located), M_OK);
  EXPECT_EQ(located, d);
  // Numbers outside 1 to 16 fail here like an unused number, not with the range error that create
  // gives.
  EXPECT_EQ(e_.locateDriver(0, &located), M_ERR_FAIL);
  EXPECT_EQ(e_.locateDriver(17, &located), M_ERR_FAIL);
}

// The refusals must leave the driver intact, as the valid close at the end shows. A card or a unit
// passed as a driver fails on its mark.
TEST_F(Entry, CloseDriverChecksItsHandle) {
  DriverInfo* d = create(1, 0x300, 5);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(e_.closeDriver(nullptr), M_ERR_NULL_HANDLE);
  EXPECT_EQ(e_.closeDriver(reinterpret_cast<DriverInfo*>(d->card)), M_ERR_MARK);
  EXPECT_EQ(e_.closeDriver(reinterpret_cast<DriverInfo*>(d->card->units[0])), M_ERR_MARK);
  DriverInfo copy = *d;  // a record that is not the instance's own
  EXPECT_EQ(e_.closeDriver(&copy), M_ERR_FAIL);
  // The copy fails as a foreign record at first, and with a changed version it fails on the
  // version instead, so the version is checked before the identity.
  copy.ver = 0x20F;
  EXPECT_EQ(e_.closeDriver(&copy), M_ERR_VERSION);
  EXPECT_EQ(e_.closeDriver(d), M_OK);
  DriverInfo* located = nullptr;
  EXPECT_EQ(e_.locateDriver(1, &located), M_ERR_FAIL);
}

// Outputs and registers are reset while the card is still held. Then the interrupt goes before the
// card, and the registrations last, so no other process can claim the card while it is still being
// shut down.
TEST_F(Entry, TeardownResetsThenWithdrawsInReverseOrder) {
  DriverInfo* d = create(1, 0x300, 5);
  ASSERT_NE(d, nullptr);
  // Taken before closing, because the ids are gone from the registry afterwards.
  const auto reg = bus.registry();
  ASSERT_EQ(reg.size(), 4u);
  bus.clearLogs();
  EXPECT_EQ(e_.closeDriver(d), M_OK);
  const auto rs = bus.requests();
  std::vector<uint32_t> tail;  // card-device and registry requests after the last port write
  for (const auto& r : rs)
    if (r.code == kCdCloseIntrpt || r.code == kCdCloseCard || r.code == kDelete) tail.push_back(r.code);
  EXPECT_EQ(tail, (std::vector<uint32_t>{kCdCloseIntrpt, kCdCloseCard, kDelete, kDelete, kDelete,
                                         kDelete}));
  std::vector<int> deleted;
  for (const auto& r : rs)
    if (r.code == kDelete) deleted.push_back(static_cast<int>(r.words[0]));
  EXPECT_EQ(deleted, (std::vector<int>{reg[3].id, reg[2].id, reg[1].id, reg[0].id}));
  // The reset comes first: control and scan 0, both outputs written with code 0.
  const auto log = bus.portLog();
  ASSERT_FALSE(log.empty());
  // The very first access must be this write; even a read before it would fail the check.
  EXPECT_TRUE(log[0].write && log[0].port == 0x300 && log[0].value == 0);
  bool out1 = false, out2 = false;
  for (const auto& a : log) {
    out1 |= a.write && a.port == 0x304 && a.value == 0;
    out2 |= a.write && a.port == 0x306 && a.value == 0;
  }
  EXPECT_TRUE(out1 && out2);
  EXPECT_TRUE(bus.registry().empty());
}

// Cards are created as 3, 1, 2 and closed as 1, 2, 3, which shows that unload goes by card number
// and not by age.
TEST_F(Entry, UnloadClosesOpenCardsInAscendingOrder) {
  // The fake bus answers at 0x300 alone by default, so the other two ports have to be added before
  // their cards are probed.
  bus.cardPorts = {0x300, 0x320, 0x340};
  ASSERT_NE(create(3, 0x340, 0), nullptr);
  ASSERT_NE(create(1, 0x300, 5), nullptr);
  ASSERT_NE(create(2, 0x320, 10), nullptr);
  EXPECT_EQ(bus.registry().size(), 11u);  // 3 without a line, 4 with
  bus.clearLogs();
  unload();
  std::vector<uint32_t> closed;
  for (const auto& r : bus.requests())
    if (r.code == kCdCloseCard) closed.push_back(r.words[0]);
  EXPECT_EQ(closed, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(bus.registry().empty());
}

}  // namespace
}  // namespace kqtest
