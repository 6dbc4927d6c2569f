// open_diagnosis.cpp - why a card did not open, from the resource registry the command driver
// keeps for every card in the system, and the versions of the kernel side.
#include <array>
#include <cstdio>
#include <string>

#include "dev_names.h"
#include "dev_resources.h"
#include "session.h"

namespace qelacq {

namespace {

constexpr int kListLimit = 4096;  // entries looked at per list

// Walks a registry list until fn says stop or the list ends; true when fn said stop.
template <typename Fn>
bool anyEntry(NtdInfo* ntd, int type, Fn fn) {
  for (int i = 0; i < kListLimit; ++i) {
    int id = 0, data = 0, size = 0;
    if (mNtdComdGetListResource(ntd, type, i, &id, &data, &size) < 0) return false;
    if (fn(data, size)) return true;
  }
  return false;
}

}  // namespace

int diagnoseOpen(int card, uint32_t port, int irq) {
  // 0 is no line; the module refuses any other it cannot set the card to.
  const int noHolder = irq == 0 || M_KQ_IRQ_LINE_VALID(irq) ? QEL_ACQ_E_NO_CARD : QEL_ACQ_E_IRQ;
  if (!sWin32IsNT()) return noHolder == QEL_ACQ_E_IRQ ? noHolder : 0;
  NtdInfo* ntd = nullptr;
  if (mCreateNtdComd(&ntd) != M_OK) return noHolder == QEL_ACQ_E_IRQ ? noHolder : 0;
  const bool cardHeld = anyEntry(ntd, M_KQ_CARD_TYPE, [&](int data, int) {
    return data == card;
  });
  const bool portsHeld = anyEntry(ntd, M_RES_PORT_RANGE, [&](int data, int size) {
    const auto lo = static_cast<uint32_t>(data);
    const auto hi = lo + static_cast<uint32_t>(size > 0 ? size : 1);
    return lo < port + M_KQ_CARD_PORTS && port < hi;
  });
  mDeleteNtd(ntd);
  return cardHeld || portsHeld ? QEL_ACQ_E_BUSY : noHolder;
}

std::string openReason(int status, int card, uint32_t port, int irq) {
  std::array<char, 512> text{};
  // The platform knows first why nothing was reached (no host, its directory, the module).
  if (QelGetFailureReason(text.data(), text.size()) > 0) return text.data();
  char portText[16];
  std::snprintf(portText, sizeof portText, "0x%X", port);
  const std::string at = "card " + std::to_string(card) + " at port " + portText;
  switch (status) {
    case QEL_ACQ_E_IRQ:
      return "interrupt line " + std::to_string(irq) + " refused for " + at +
             ": the card takes line 5, 10, 11, 12 or 15 (or 0 for none)";
    case QEL_ACQ_E_BUSY:
      // The host names any other holder; it leaves the asking process out, so silence about a
      // card the registry shows held means this process holds it.
      if (QelGetCardRefusal(static_cast<DWORD>(card), port, text.data(), text.size()) > 0) return text.data();
      return at + " is held by this program: close its other handle first";
    case QEL_ACQ_E_NO_CARD:
      if (QelGetCardRefusal(static_cast<DWORD>(card), port, text.data(), text.size()) > 0) return text.data();
      return {};
    default:
      return {};
  }
}

void hostVersion(char* out, size_t size) {
  int pos = 0;
  for (const char* name : {M_NTD_COMD_DEVICE, M_CARD_DEV_DEVICE}) {
    NtdInfo dev{};
    int ver = 0;
    if (mInitNtd(name, &dev) != M_OK) continue;
    const bool ok = mNtdGetVersion(&dev, &ver) == M_OK;
    mEndNtd(&dev);
    if (!ok || pos < 0 || static_cast<size_t>(pos) >= size) continue;
    pos += std::snprintf(out + pos, size - static_cast<size_t>(pos), "%s%s %u.%02x",
                         pos > 0 ? ", " : "", name, M_NTD_VERSION_MAJOR(ver), M_NTD_VERSION_MINOR(ver));
  }
}

}  // namespace qelacq
