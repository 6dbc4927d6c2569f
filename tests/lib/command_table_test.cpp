// Every command of both command sets in one table: the control code, the exact block sent, the
// fields read back from a scripted answer, the result, and the status of a failed request.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib_test_util.h"
#include "qel.h"

namespace qeltest {
namespace {

// Checks the NT and Windows 95 command sets by running commands against a fake device and
// comparing what was sent and what came back. commandTable() describes a command as data: its
// code, its block as 32-bit words, a lambda that makes the call, and the outcome wanted on success
// and on failure. The fixture opens both channels and an event first, because the table holds the
// event's handle values. Two tests walk the whole table, and the others cover resource results,
// zeroed records, the handle check and null events. Output variables start with this marker, which
// tells a missing store from a real one.
constexpr uint32_t kUntouched = 0xDEADBEEFu;  // output arguments start with this

// Word i of the scripted answer: every field distinct, so a misread offset shows.
constexpr uint32_t answerWord(size_t i) { return 0x01010101u * static_cast<uint32_t>(i + 1); }
// Builds a full scripted answer of n words. In the short blocks used here each word repeats one
// byte, i + 1: word 0 is 0x01010101 and word 5 is 0x06060606, so a wrong value names the word it
// was read from.
std::vector<uint32_t> answer(size_t n) {
  std::vector<uint32_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = answerWord(i);
  return w;
}

// What a command needs to run, filled in by the fixture. The table is built from the two handle
// values, and the lambdas get the same object later to reach the channel and event records.
struct Channels {
  NtdInfo nt{};
  VxdInfo vxd{};
  EventInfo event{};
  // Cut to 32 bits, the width of the block field it is compared with.
  uint32_t ev = 0;     // the event's Win32 handle value
  // Sent only by the two 95 create commands, right after the Win32 handle.
  uint32_t evVxd = 0;  // its kernel-side handle
};

enum class Set { nt, vxd };
using Outs = std::vector<uint32_t>;

// One row of the table. The row serves both walks: sent and outs describe the successful one, and
// the size of outs is used again by the failing one.
struct CommandCase {
  std::string name;
  Set set;
  uint32_t code;
  // Unused fields are listed as 0, so stray data in them fails the comparison; the number of words
  // also gives the expected buffer size.
  std::vector<uint32_t> sent;  // the block as it must reach the device
  // Makes the call with fixed arguments and stores the output variables whatever the result, so
  // that the failure test can see that they were left alone.
  std::function<int(Channels&, Outs&)> run;
  // 0 for most commands; the resource commands return the cnt word of the answer.
  int result;   // with the scripted answer
  Outs outs;    // output arguments after success, in argument order
  // The timer and interrupt create commands give -17 and their close commands -18; the others give
  // -1.
  int failure;  // when the request fails (outputs then stay kUntouched)
};

// Brings signed outputs and counts into the unsigned words of a block, keeping the bits: -3
// becomes 0xFFFFFFFD.
uint32_t u(int v) { return static_cast<uint32_t>(v); }

std::vector<CommandCase> commandTable(const Channels& c) {
  const uint32_t ev = c.ev, evx = c.evVxd;
  const auto w = answerWord;
  const int cnt = static_cast<int>(w(5));  // resource blocks: cnt at offset 20
  std::vector<CommandCase> t = {
      // ---- NT command set
      {"NtdGetVersion", Set::nt, 0xC7252004u, {0},
       [](Channels& ch, Outs& o) { int v = int(kUntouched); int rc = mNtdGetVersion(&ch.nt, &v); o = {u(v)}; return rc; },
       0, {w(0)}, -1},
      {"NtdCreateTimer", Set::nt, 0xC725202Cu, {0, 0x21, 0x22, 0, 0, 0, ev},
       [](Channels& ch, Outs& o) { int id = int(kUntouched); int rc = mNtdComdCreateTimer(&ch.nt, 0x21, 0x22, &ch.event, &id); o = {u(id)}; return rc; },
       0, {w(0)}, -17},
      {"NtdCloseTimer", Set::nt, 0xC7252030u, {0x31, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdCloseTimer(&ch.nt, 0x31); }, 0, {}, -18},
      {"NtdStartTimer", Set::nt, 0xC7252034u, {0x32, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdStartTimer(&ch.nt, 0x32); }, 0, {}, -1},
      {"NtdStopTimer", Set::nt, 0xC7252038u, {0x33, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdStopTimer(&ch.nt, 0x33); }, 0, {}, -1},
      {"NtdSetTimer", Set::nt, 0xC725203Cu, {0x34, 0, 0x35, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdSetTimer(&ch.nt, 0x34, 0x35); }, 0, {}, -1},
      {"NtdGetStatusTimer", Set::nt, 0xC7252040u, {0x36, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs& o) { int s = int(kUntouched); unsigned n = kUntouched; int rc = mNtdComdGetStatusTimer(&ch.nt, 0x36, &s, &n); o = {u(s), n}; return rc; },
       0, {w(4), w(5)}, -1},
      {"NtdResetStatusTimer", Set::nt, 0xC7252044u, {0x37, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdResetStatusTimer(&ch.nt, 0x37); }, 0, {}, -1},
      {"NtdCreateIntrpt", Set::nt, 0xC7252054u, {0, 1, 2, 5, ev, 0},
       [](Channels& ch, Outs& o) { int id = int(kUntouched); int rc = mNtdComdCreateIntrpt(&ch.nt, 1, 2, 5, &ch.event, &id); o = {u(id)}; return rc; },
       0, {w(0)}, -17},
      {"NtdCloseIntrpt", Set::nt, 0xC7252058u, {0x41, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdCloseIntrpt(&ch.nt, 0x41); }, 0, {}, -18},
      {"NtdEnableIntrpt", Set::nt, 0xC725205Cu, {0x42, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdEnableIntrpt(&ch.nt, 0x42); }, 0, {}, -1},
      {"NtdDisableIntrpt", Set::nt, 0xC7252060u, {0x43, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdDisableIntrpt(&ch.nt, 0x43); }, 0, {}, -1},
      {"NtdGetStatusIntrpt", Set::nt, 0xC7252064u, {0x44, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs& o) { int s = int(kUntouched); unsigned n = kUntouched; int rc = mNtdComdGetStatusIntrpt(&ch.nt, 0x44, &s, &n); o = {u(s), n}; return rc; },
       0, {w(2), w(3)}, -1},
      {"NtdResetStatusIntrpt", Set::nt, 0xC7252068u, {0x45, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdResetStatusIntrpt(&ch.nt, 0x45); }, 0, {}, -1},
      {"NtdSetPortMaskIntrpt", Set::nt, 0xC725206Cu, {0x46, 0x300, 0x11, 0x22, 0x33, 0},
       [](Channels& ch, Outs&) { return mNtdComdSetPortMaskIntrpt(&ch.nt, 0x46, 0x300, 0x11, 0x22, 0x33); }, 0, {}, -1},
      {"NtdSetCountMaskIntrpt", Set::nt, 0xC7252070u, {0x47, 9, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdSetCountMaskIntrpt(&ch.nt, 0x47, 9); }, 0, {}, -1},
      {"NtdSetPortClearIntrpt", Set::nt, 0xC7252074u, {0x48, 0x302, 1, 2, 3, 0x304},
       [](Channels& ch, Outs&) { return mNtdComdSetPortClearIntrpt(&ch.nt, 0x48, 0x302, 1, 2, 3, 0x304); }, 0, {}, -1},
      {"NtdPortIn", Set::nt, 0xC725207Cu, {0x300, 2, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs& o) { unsigned d = kUntouched; int rc = mNtdComdPortIn(&ch.nt, 0x300, 2, &d); o = {d}; return rc; },
       0, {w(3)}, -1},
      {"NtdPortOut", Set::nt, 0xC7252080u, {0x302, 1, 0xBEEF, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdPortOut(&ch.nt, 0x302, 1, 0xBEEF); }, 0, {}, -1},
      {"NtdPortOutIn", Set::nt, 0xC7252084u, {0x304, 4, 0x55, 0, 0, 0, 0},
       [](Channels& ch, Outs& o) { unsigned d = kUntouched; int rc = mNtdComdPortOutIn(&ch.nt, 0x304, 4, 0x55, &d); o = {d}; return rc; },
       0, {w(3)}, -1},
      {"NtdPortMask", Set::nt, 0xC7252088u, {0x306, 1, 0, 0, 0x0F, 0xF0, 0x3C},
       [](Channels& ch, Outs&) { return mNtdComdPortMask(&ch.nt, 0x306, 1, 0x0F, 0xF0, 0x3C); }, 0, {}, -1},
      {"NtdPortInWord", Set::nt, 0xC725208Cu, {0x308, 1, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs& o) { unsigned d = kUntouched; int rc = mNtdComdPortInWord(&ch.nt, 0x308, 1, &d); o = {d}; return rc; },
       0, {w(3)}, -1},
      {"NtdPortOutWord", Set::nt, 0xC7252090u, {0x30A, 1, 0x1234, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdPortOutWord(&ch.nt, 0x30A, 1, 0x1234); }, 0, {}, -1},
      {"NtdGetInterval", Set::nt, 0xC72520ACu, {0, 0},
       [](Channels& ch, Outs& o) { int t = int(kUntouched); int rc = mNtdComdGetInterval(&ch.nt, &t); o = {u(t)}; return rc; },
       0, {w(1)}, -1},
      {"NtdGetTimeCount", Set::nt, 0xC72520D4u, {0, 0},
       [](Channels& ch, Outs& o) { unsigned n = kUntouched, f = kUntouched; int rc = mNtdComdGetTimeCount(&ch.nt, &n, &f); o = {n, f}; return rc; },
       0, {w(0), w(1)}, -1},
      {"NtdDelayUSec", Set::nt, 0xC72520D8u, {250},
       [](Channels& ch, Outs&) { return mNtdComdDelayUSec(&ch.nt, 250); }, 0, {}, -1},
      {"NtdRegisterResource", Set::nt, 0xC72520F4u, {0, 0xF702, 0x300, 8, 0, 0, 0},
       [](Channels& ch, Outs& o) { int id = int(kUntouched); int rc = mNtdComdRegisterResource(&ch.nt, 0xF702, 0x300, 8, 0, &id); o = {u(id)}; return rc; },
       cnt, {w(0)}, -1},
      {"NtdDeleteResource", Set::nt, 0xC72520F8u, {7, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mNtdComdDeleteResource(&ch.nt, 7); }, cnt, {}, -1},
      {"NtdCheckResource", Set::nt, 0xC72520FCu, {0, M_KQ_CARD_TYPE, 3, 0, 0, 0, 0},
       [](Channels& ch, Outs& o) { int id = int(kUntouched); int rc = mNtdComdCheckResource(&ch.nt, M_KQ_CARD_TYPE, 3, 0, &id); o = {u(id)}; return rc; },
       cnt, {w(0)}, -1},
      {"NtdGetListResource", Set::nt, 0xC7252100u, {0, 0xF701, 0, 0, 0, 0, 2},
       [](Channels& ch, Outs& o) { int id = int(kUntouched), d = int(kUntouched), s = int(kUntouched); int rc = mNtdComdGetListResource(&ch.nt, 0xF701, 2, &id, &d, &s); o = {u(id), u(d), u(s)}; return rc; },
       cnt, {w(0), w(2), w(3)}, -1},
      {"NtdReadPciConfigByte", Set::nt, 0xC725211Cu, {1, 0x42, 0x10, 0},
       [](Channels& ch, Outs& o) { unsigned d = kUntouched; int rc = mNtdComdReadPciConfigByte(&ch.nt, 1, 0x42, 0x10, &d); o = {d}; return rc; },
       0, {w(3)}, -1},
      {"NtdReadPciConfigWord", Set::nt, 0xC7252120u, {1, 0x42, 0x10, 0},
       [](Channels& ch, Outs& o) { unsigned d = kUntouched; int rc = mNtdComdReadPciConfigWord(&ch.nt, 1, 0x42, 0x10, &d); o = {d}; return rc; },
       0, {w(3)}, -1},
      {"NtdReadPciConfigLong", Set::nt, 0xC7252124u, {1, 0x42, 0x10, 0},
       [](Channels& ch, Outs& o) { unsigned d = kUntouched; int rc = mNtdComdReadPciConfigLong(&ch.nt, 1, 0x42, 0x10, &d); o = {d}; return rc; },
       0, {w(3)}, -1},
      {"NtdWritePciConfigByte", Set::nt, 0xC7252128u, {1, 0x42, 0x14, 0xCAFE},
       [](Channels& ch, Outs&) { return mNtdComdWritePciConfigByte(&ch.nt, 1, 0x42, 0x14, 0xCAFE); }, 0, {}, -1},
      {"NtdWritePciConfigWord", Set::nt, 0xC725212Cu, {1, 0x42, 0x14, 0xCAFE},
       [](Channels& ch, Outs&) { return mNtdComdWritePciConfigWord(&ch.nt, 1, 0x42, 0x14, 0xCAFE); }, 0, {}, -1},
      {"NtdWritePciConfigLong", Set::nt, 0xC7252130u, {1, 0x42, 0x14, 0xCAFE},
       [](Channels& ch, Outs&) { return mNtdComdWritePciConfigLong(&ch.nt, 1, 0x42, 0x14, 0xCAFE); }, 0, {}, -1},
      {"NtdMapIoAddr", Set::nt, 0xC7252144u, {1, 0, 0x300, 8, 0},
       [](Channels& ch, Outs& o) { unsigned m = kUntouched; int rc = mNtdComdMapIoAddr(&ch.nt, 1, 0, 0x300, 8, &m); o = {m}; return rc; },
       0, {w(4)}, -1},
      {"NtdUnmapIoAddr", Set::nt, 0xC7252148u, {0, 0, 0, 0, 0x9000},
       [](Channels& ch, Outs&) { return mNtdComdUnmapIoAddr(&ch.nt, 0x9000); }, 0, {}, -1},
      {"NtdMapMemAddr", Set::nt, 0xC725214Cu, {1, 0, 0xD0000, 0x1000, 0},
       [](Channels& ch, Outs& o) { unsigned m = kUntouched; int rc = mNtdComdMapMemAddr(&ch.nt, 1, 0, 0xD0000, 0x1000, &m); o = {m}; return rc; },
       0, {w(4)}, -1},
      {"NtdUnmapMemAddr", Set::nt, 0xC7252150u, {0, 0, 0, 0, 0xA000},
       [](Channels& ch, Outs&) { return mNtdComdUnmapMemAddr(&ch.nt, 0xA000); }, 0, {}, -1},

      // ---- Windows 95 command set
      {"VxdGetVersion", Set::vxd, 1, {0},
       [](Channels& ch, Outs& o) { int v = int(kUntouched); int rc = mVxdGetVersion(&ch.vxd, &v); o = {u(v)}; return rc; },
       0, {w(0)}, -1},
      {"VxdCreateTimer", Set::vxd, 11, {0, 0x21, 0x22, 0, 0, 0, ev, evx},
       [](Channels& ch, Outs& o) { int id = int(kUntouched); int rc = mVxdComdCreateTimer(&ch.vxd, 0x21, 0x22, &ch.event, &id); o = {u(id)}; return rc; },
       0, {w(0)}, -17},
      {"VxdCloseTimer", Set::vxd, 12, {0x31, 0, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdCloseTimer(&ch.vxd, 0x31); }, 0, {}, -18},
      {"VxdStartTimer", Set::vxd, 13, {0x32, 0, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdStartTimer(&ch.vxd, 0x32); }, 0, {}, -1},
      {"VxdStopTimer", Set::vxd, 14, {0x33, 0, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdStopTimer(&ch.vxd, 0x33); }, 0, {}, -1},
      {"VxdSetTimer", Set::vxd, 15, {0x34, 0, 0x35, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdSetTimer(&ch.vxd, 0x34, 0x35); }, 0, {}, -1},
      {"VxdGetStatusTimer", Set::vxd, 16, {0x36, 0, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs& o) { int s = int(kUntouched); unsigned n = kUntouched; int rc = mVxdComdGetStatusTimer(&ch.vxd, 0x36, &s, &n); o = {u(s), n}; return rc; },
       0, {w(4), w(5)}, -1},
      {"VxdResetStatusTimer", Set::vxd, 17, {0x37, 0, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdResetStatusTimer(&ch.vxd, 0x37); }, 0, {}, -1},
      {"VxdCreateIntrpt", Set::vxd, 21, {0, 5, 0, 0, 0, ev, evx},
       [](Channels& ch, Outs& o) { int id = int(kUntouched); int rc = mVxdComdCreateIntrpt(&ch.vxd, 5, &ch.event, &id); o = {u(id)}; return rc; },
       0, {w(0)}, -17},
      {"VxdCloseIntrpt", Set::vxd, 22, {0x41, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdCloseIntrpt(&ch.vxd, 0x41); }, 0, {}, -18},
      {"VxdEnableIntrpt", Set::vxd, 23, {0x42, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdEnableIntrpt(&ch.vxd, 0x42); }, 0, {}, -1},
      {"VxdDisableIntrpt", Set::vxd, 24, {0x43, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdDisableIntrpt(&ch.vxd, 0x43); }, 0, {}, -1},
      {"VxdGetStatusIntrpt", Set::vxd, 25, {0x44, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs& o) { int s = int(kUntouched); unsigned n = kUntouched; int rc = mVxdComdGetStatusIntrpt(&ch.vxd, 0x44, &s, &n); o = {u(s), n}; return rc; },
       0, {w(3), w(4)}, -1},
      {"VxdResetStatusIntrpt", Set::vxd, 26, {0x45, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdResetStatusIntrpt(&ch.vxd, 0x45); }, 0, {}, -1},
      {"VxdSetPortMaskIntrpt", Set::vxd, 27, {0x46, 0x300, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdSetPortMaskIntrpt(&ch.vxd, 0x46, 0x300, 0x11, 0x22, 0x33); }, 0, {}, -1},
      {"VxdSetPortClearIntrpt", Set::vxd, 28, {0x48, 0, 0, 0, 0, 0, 0x302, 1, 2, 3, 0x304},
       [](Channels& ch, Outs&) { return mVxdComdSetPortClearIntrpt(&ch.vxd, 0x48, 0x302, 1, 2, 3, 0x304); }, 0, {}, -1},
      {"VxdSetCountMaskIntrpt", Set::vxd, 29, {0x47, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdSetCountMaskIntrpt(&ch.vxd, 0x47, 9); }, 0, {}, -1},
      {"VxdPortIn", Set::vxd, 31, {0x300, 2, 0},
       [](Channels& ch, Outs& o) { unsigned d = kUntouched; int rc = mVxdComdPortIn(&ch.vxd, 0x300, 2, &d); o = {d}; return rc; },
       0, {w(2)}, -1},
      {"VxdPortOut", Set::vxd, 32, {0x302, 1, 0xBEEF},
       [](Channels& ch, Outs&) { return mVxdComdPortOut(&ch.vxd, 0x302, 1, 0xBEEF); }, 0, {}, -1},
      {"VxdMapMemory", Set::vxd, 35, {0, 0xD0000, 0x1000, 0},
       [](Channels& ch, Outs& o) {
         void* m = reinterpret_cast<void*>(uintptr_t{kUntouched}); int id = int(kUntouched);
         int rc = mVxdComdMapMemory(&ch.vxd, 0xD0000, 0x1000, &m, &id);
         o = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m)), u(id)}; return rc; },
       0, {w(3), w(0)}, -1},
      {"VxdUnmapMemory", Set::vxd, 36, {5, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdUnmapMemory(&ch.vxd, 5); }, 0, {}, -1},
      {"VxdBeginInterval", Set::vxd, 41, {0, 100},
       [](Channels& ch, Outs& o) { int id = int(kUntouched); int rc = mVxdComdBeginInterval(&ch.vxd, 100, &id); o = {u(id)}; return rc; },
       0, {w(0)}, -1},
      {"VxdEndInterval", Set::vxd, 42, {6, 0},
       [](Channels& ch, Outs&) { return mVxdComdEndInterval(&ch.vxd, 6); }, 0, {}, -1},
      {"VxdGetInterval", Set::vxd, 43, {0, 0},
       [](Channels& ch, Outs& o) { int t = int(kUntouched); int rc = mVxdComdGetInterval(&ch.vxd, &t); o = {u(t)}; return rc; },
       0, {w(1)}, -1},
      {"VxdGetTimeSlice", Set::vxd, 51, {0},
       [](Channels& ch, Outs& o) { int t = int(kUntouched); int rc = mVxdComdGetTimeSlice(&ch.vxd, &t); o = {u(t)}; return rc; },
       0, {w(0)}, -1},
      {"VxdSetTimeSlice", Set::vxd, 52, {20},
       [](Channels& ch, Outs&) { return mVxdComdSetTimeSlice(&ch.vxd, 20); }, 0, {}, -1},
      {"VxdGetTimeCount", Set::vxd, 53, {0, 0},
       [](Channels& ch, Outs& o) { unsigned n = kUntouched, f = kUntouched; int rc = mVxdComdGetTimeCount(&ch.vxd, &n, &f); o = {n, f}; return rc; },
       0, {w(0), w(1)}, -1},
      {"VxdRegisterResource", Set::vxd, 61, {0, 0xF702, 0x300, 8, 0, 0, 0},
       [](Channels& ch, Outs& o) { int id = int(kUntouched); int rc = mVxdComdRegisterResource(&ch.vxd, 0xF702, 0x300, 8, 0, &id); o = {u(id)}; return rc; },
       cnt, {w(0)}, -1},
      {"VxdDeleteResource", Set::vxd, 62, {7, 0, 0, 0, 0, 0, 0},
       [](Channels& ch, Outs&) { return mVxdComdDeleteResource(&ch.vxd, 7); }, cnt, {}, -1},
      {"VxdCheckResource", Set::vxd, 63, {0, M_KQ_CARD_TYPE, 3, 0, 0, 0, 0},
       [](Channels& ch, Outs& o) { int id = int(kUntouched); int rc = mVxdComdCheckResource(&ch.vxd, M_KQ_CARD_TYPE, 3, 0, &id); o = {u(id)}; return rc; },
       cnt, {w(0)}, -1},
      {"VxdGetListResource", Set::vxd, 64, {0, 0xF701, 0, 0, 0, 0, 2},
       [](Channels& ch, Outs& o) { int id = int(kUntouched), d = int(kUntouched), s = int(kUntouched); int rc = mVxdComdGetListResource(&ch.vxd, 0xF701, 2, &id, &d, &s); o = {u(id), u(d), u(s)}; return rc; },
       cnt, {w(0), w(2), w(3)}, -1},
  };
  return t;
}

// Opens one channel of each set and an event for every test. The family matters only while a
// channel is being opened, so both channels can be used side by side afterwards.
class CommandTable : public testing::Test {
 protected:
  void SetUp() override {
    {
      // The 95 channel opens only under this family. The event is made in here too, to get the
      // kernel-side handle checked below.
      FamilyScope family("95");
      ASSERT_EQ(mInitVxd("PXVDRV.VXD", &ch_.vxd), 0);
      ASSERT_EQ(mInitEvent(nullptr, &ch_.event), 0);
    }
    // The scope has ended: under the 95 family this open would be refused.
    ASSERT_EQ(mInitNtd("PXNDRV", &ch_.nt), 0);
    ch_.ev = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ch_.event.hEvent));
    ch_.evVxd = ch_.event.hVxdEvent;
    ASSERT_NE(ch_.evVxd, 0u) << "the 95 family hands out a kernel-side event handle";
  }
  // Ending a channel returns 0 only while its mark and handle are good, so tests that need a
  // damaged record use a copy or a record of their own.
  void TearDown() override {
    EXPECT_EQ(mEndNtd(&ch_.nt), 0);
    EXPECT_EQ(mEndVxd(&ch_.vxd), 0);
    EXPECT_EQ(mEndEvent(&ch_.event), 0);
  }
  FakeDevice& device(Set s) { return s == Set::nt ? nt_ : vxd_; }

  // The fakes are members, so they exist before SetUp() opens them and outlast TearDown().
  FakeDevice nt_{"PXNDRV"};
  FakeDevice vxd_{"PXVDRV.VXD"};
  Channels ch_;
};

TEST_F(CommandTable, EveryCommandSendsItsCodeAndBlockAndReadsBackItsFields) {
  for (const CommandCase& c : commandTable(ch_)) {
    SCOPED_TRACE(c.name);
    FakeDevice& dev = device(c.set);
    // Drop what the previous row recorded, or the count of one request below would fail.
    dev.clear();
    // The answer is as long as the block, so the device overwrites all of it: the 7-word block of
    // NtdCreateTimer gets 28 bytes, and the id comes back as 0x01010101.
    dev.script({true, words(answer(c.sent.size())), -1});
    Outs outs;
    EXPECT_EQ(c.run(ch_, outs), c.result);
    EXPECT_EQ(outs, c.outs);
    const auto reqs = dev.requests();
    // Also guards the index 0 used in the lines that follow.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].code, c.code);
    EXPECT_EQ(reqs[0].outSize, 4 * c.sent.size());
    if (c.set == Set::nt) {
      // The block is input and output buffer at once.
      EXPECT_EQ(wordsOf(reqs[0].in), c.sent);
      EXPECT_EQ(reqs[0].in.size(), 4 * c.sent.size());
    } else {
      // The block is the output buffer only; the driver reads its inputs there.
      EXPECT_TRUE(reqs[0].in.empty());
      EXPECT_EQ(wordsOf(reqs[0].outBefore), c.sent);
    }
  }
}

// The failing walk: the same rows, but the device refuses the request, so the result must be the
// row's failure code.
TEST_F(CommandTable, AFailedRequestGivesTheCommandsStatusAndStoresNothing) {
  for (const CommandCase& c : commandTable(ch_)) {
    SCOPED_TRACE(c.name);
    FakeDevice& dev = device(c.set);
    dev.clear();
    dev.script({false, {}, -1});
    Outs outs;
    EXPECT_EQ(c.run(ch_, outs), c.failure);
    // Parentheses make one kUntouched for each expected output; braces would mean a list of the
    // two values. Commands without outputs compare two empty vectors.
    EXPECT_EQ(outs, Outs(c.outs.size(), kUntouched));
    EXPECT_EQ(dev.requests().size(), 1u);
  }
}

TEST_F(CommandTable, FieldsTheDeviceDoesNotWriteKeepWhatWasSent) {
  // The device completes without writing: the port read delivers the 0 it sent in indat.
  nt_.script({true, {}, 0});
  // Starts as the marker, so reading 0 shows that the block's field was copied out and not
  // skipped.
  unsigned d = kUntouched;
  EXPECT_EQ(mNtdComdPortIn(&ch_.nt, 0x300, 1, &d), 0);
  EXPECT_EQ(d, 0u);
}

// The resource commands' results and the zero-id rule, on both sets alike.
struct ResourceCase {
  const char* name;
  std::vector<uint32_t> reply;  // id, type, data, size, share, cnt, index
  int result;
  int id, data, size;           // outputs after the call (kUntouched when not stored)
};

TEST_F(CommandTable, ResourceResultsAreTheDriversCount) {
  const int x = int(kUntouched);
  const std::vector<ResourceCase> cases = {
      {"register id 0 is refused", {0, 0, 0, 0, 0, 0, 0}, -1, x, x, x},
      {"register id 0 with cnt 5 is refused", {0, 0, 0, 0, 0, 5, 0}, -1, x, x, x},
      {"register accepted with cnt 0", {9, 0, 0, 0, 0, 0, 0}, 0, 9, x, x},
      {"register refused by a negative cnt", {9, 0, 0, 0, 0, u(-3), 0}, -3, 9, x, x},
  };
  for (Set s : {Set::nt, Set::vxd}) {
    for (const ResourceCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (s == Set::nt ? " (NT)" : " (95)"));
      device(s).script({true, words(c.reply), -1});
      int id = x;
      const int rc = s == Set::nt ? mNtdComdRegisterResource(&ch_.nt, 0xF701, M_KQ_CARD_TYPE, 0, 1, &id)
                                  : mVxdComdRegisterResource(&ch_.vxd, 0xF701, M_KQ_CARD_TYPE, 0, 1, &id);
      EXPECT_EQ(rc, c.result);
      EXPECT_EQ(id, c.id);
    }
    SCOPED_TRACE(s == Set::nt ? "list (NT)" : "list (95)");
    // The list command passes a negative cnt through, with the entry's fields stored.
    device(s).script({true, words({4, 0, M_KQ_CARD_TYPE, 8, 0, u(-1), 0}), -1});
    int id = x, data = x, size = x;
    const int rc = s == Set::nt ? mNtdComdGetListResource(&ch_.nt, 0xF701, 0, &id, &data, &size)
                                : mVxdComdGetListResource(&ch_.vxd, 0xF701, 0, &id, &data, &size);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(data, M_KQ_CARD_TYPE);
    EXPECT_EQ(size, 8);
  }
}

// Commands on a zeroed channel record: timer and interrupt commands fail the handle check
// without a request, the others fail as requests on a null device handle.
TEST(CommandChannel, ZeroedRecordSendsNothing) {
  // Both devices exist, so a request sent by mistake would be recorded and fail the checks at the
  // end.
  FakeDevice nt("PXNDRV");
  FakeDevice vxd("PXVDRV.VXD");
  // Zeroed records have no valid mark and a null device handle.
  NtdInfo zn{};
  VxdInfo zv{};
  EventInfo ev{};
  int id = 0;
  unsigned d = 0;
  // The timer and interrupt commands test the record themselves: -6 for a wrong mark, -4 for a
  // null record. The others called here answer -1 in both cases.
  EXPECT_EQ(mNtdComdCreateTimer(&zn, 0, 0, &ev, &id), -6);
  EXPECT_EQ(mNtdComdCloseIntrpt(&zn, 1), -6);
  EXPECT_EQ(mNtdComdPortIn(&zn, 0x300, 1, &d), -1);
  EXPECT_EQ(mNtdComdRegisterResource(&zn, 1, 1, 0, 0, &id), -1);
  EXPECT_EQ(mNtdComdCreateTimer(nullptr, 0, 0, &ev, &id), -4);
  EXPECT_EQ(mNtdComdPortIn(nullptr, 0x300, 1, &d), -1);
  EXPECT_EQ(mVxdComdCreateTimer(&zv, 0, 0, &ev, &id), -6);
  EXPECT_EQ(mVxdComdSetCountMaskIntrpt(&zv, 1, 1), -6);
  EXPECT_EQ(mVxdComdPortIn(&zv, 0x300, 1, &d), -1);
  EXPECT_EQ(mVxdComdGetTimeCount(nullptr, &d, &d), -1);
  EXPECT_EQ(mVxdComdCreateIntrpt(nullptr, 5, &ev, &id), -4);
  EXPECT_TRUE(nt.requests().empty());
  EXPECT_TRUE(vxd.requests().empty());
}

// Changes mark and version in a copy of a good record and sees which check answers. The mark comes
// first: an event mark with version 0x20F gives -6, not the -8 that the same version gives under
// the right mark.
TEST_F(CommandTable, ChannelHandleCheckOrder) {
  struct Case {
    uint32_t mark;
    int32_t ver;
    int expected;
  };
  // The version rows fit a test on the low 16 bits, with major 2 and a minor of at least 0x10:
  // 0x20F and 0x310 fail, 0x2FF passes, and 0x10210 passes since its low half is 0x0210.
  const Case cases[] = {
      {M_MARK_NTD, 0x20F, -8}, {M_MARK_NTD, 0x310, -8}, {M_MARK_VXD, 0x210, -6},
      {M_MARK_EVENT, 0x20F, -6}, {M_MARK_NTD, 0x10210, 0}, {M_MARK_NTD, 0x2FF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mark << " ver " << c.ver);
    // A copy, so that TearDown() still finds an intact record; it shares the live handle, which
    // lets an accepted command reach the device.
    NtdInfo rec = ch_.nt;
    rec.mark = c.mark;
    rec.ver = c.ver;
    nt_.clear();
    EXPECT_EQ(mNtdComdStartTimer(&rec, 1), c.expected);
    EXPECT_EQ(nt_.requests().size(), c.expected == 0 ? 1u : 0u);
  }
}

// A null event stops the create commands before anything is sent, with the same -4 as a null
// channel record.
TEST_F(CommandTable, NullEventRecordIsRefusedWithoutARequest) {
  int id = int(kUntouched);
  EXPECT_EQ(mNtdComdCreateTimer(&ch_.nt, 0, 0, nullptr, &id), -4);
  EXPECT_EQ(mNtdComdCreateIntrpt(&ch_.nt, 0, 0, 5, nullptr, &id), -4);
  EXPECT_EQ(mVxdComdCreateTimer(&ch_.vxd, 0, 0, nullptr, &id), -4);
  EXPECT_EQ(mVxdComdCreateIntrpt(&ch_.vxd, 5, nullptr, &id), -4);
  EXPECT_EQ(id, int(kUntouched));
  EXPECT_TRUE(nt_.requests().empty());
  EXPECT_TRUE(vxd_.requests().empty());
}

}  // namespace
}  // namespace qeltest
