// Both transports give the same answers, byte for byte, to a table of requests run against a
// fresh host each: blocks both ways and output-only, errors, deferred and spun delays, the
// "needs handles" retry, and replies of thousands of bytes.
#include <cstring>
#include <vector>

#include "transport_util.h"
#include "dev_card_registers.h"
#include "sim_card.h"

namespace qelk {
namespace {

using namespace fastpath;

// Sends one table of device requests through the socket and again through shared memory, then
// compares the outcomes entry by entry. cases() builds the table and runTable() plays it against a
// new host over three device handles, keeping the result, error, byte count and output of each
// call. Entries build on earlier ones: a conflict needs the registration before it, and a sample
// read needs an open, acquiring card. The last checks pick entries by index, so an entry inserted
// above them shifts those numbers.
constexpr uint32_t kBase = 0x300;
constexpr int32_t kCardNo = 3;
constexpr int32_t kTestResType = M_KQ_CARD_TYPE;
constexpr uint32_t kSpunDelayUs = 20;      // served in place
constexpr uint32_t kDeferredDelayUs = 2000;  // served from a timer
// Preloaded into the returned count, so a call that leaves the count alone shows this value, and
// both transports must then leave it alone.
constexpr DWORD kUnset = 0xDEADBEEF;

enum class Dev { Ntd, Vxd, Card };

struct Case {
  const char* what;
  Dev dev;
  uint32_t code;
  std::vector<uint8_t> in;  // empty: the block below travels as the output buffer only
  // Copied to the front of the output buffer before the call, so it must not be longer than
  // outSize.
  std::vector<uint8_t> outInit;
  DWORD outSize;
  bool volatileOut = false;  // a clock reading: compare everything but the bytes
};

struct Outcome {
  BOOL ok;
  DWORD error;
  DWORD returned;
  std::vector<uint8_t> out;
  // Compares the output bytes too. For a volatileOut case both vectors stay empty and so compare
  // equal.
  bool operator==(const Outcome&) const = default;
};

template <class T>
std::vector<uint8_t> bytes(const T& blk) {
  // The block is copied as raw memory, so T must be trivially copyable.
  std::vector<uint8_t> v(sizeof blk);
  memcpy(v.data(), &blk, sizeof blk);
  return v;
}

template <class T>
Case both(const char* what, Dev dev, uint32_t code, const T& blk) {
  // outInit stays empty, so the output buffer starts as zeros, apart from the input; a reply that
  // fails to write it shows as zeros.
  return {what, dev, code, bytes(blk), {}, sizeof blk};
}

template <class T>
Case outOnly(const char* what, uint32_t code, const T& blk) {
  // The empty input makes runTable() pass a null input pointer of length 0, with the block already
  // lying in the output buffer.
  return {what, Dev::Vxd, code, {}, bytes(blk), sizeof blk};
}

// The handle goes into one timer entry only, so cases(0) gives the same number of entries and the
// same labels as the tables that were sent.
std::vector<Case> cases(uint32_t eventHandle) {
  std::vector<Case> t;
  t.push_back(both("NT version", Dev::Ntd, M_NTD_CODE_GET_VERSION, NtdGetVerCtb{}));
  t.push_back(outOnly("95 version", M_VXD_CODE_GET_VERSION, NtdGetVerCtb{}));
  t.push_back(both("card version", Dev::Card, M_CARD_DEV_CODE_GET_VERSION, NtdGetVerCtb{}));
  t.push_back(both("unknown code", Dev::Ntd, M_NTD_CTL_CODE(99), NtdGetVerCtb{}));
  t.push_back({"short block", Dev::Ntd, M_NTD_CODE_GET_VERSION, {1, 2}, {}, 2});
  t.push_back({"output too small", Dev::Ntd, M_NTD_CODE_GET_VERSION, bytes(NtdGetVerCtb{}), {}, 2});
  // This entry and the next sit on both sides of the input limit: QELW_MAX_DATA bytes, then one
  // more.
  t.push_back({"largest input", Dev::Ntd, M_NTD_CODE_GET_VERSION, std::vector<uint8_t>(QELW_MAX_DATA, 7), {}, 4});
  t.push_back({"input past the limit", Dev::Ntd, M_NTD_CODE_GET_VERSION, std::vector<uint8_t>(QELW_MAX_DATA + 1, 7), {}, 4});
  t.push_back({"no buffers", Dev::Ntd, M_NTD_CODE_GET_VERSION, {}, {}, 0});
  t.push_back(both("empty port", Dev::Ntd, M_NTD_CODE_PORT_IN_WORD, ComdNtdPortCtb{kEmptyPort, 1, 0, 0, 0, 0, 0}));
  t.push_back(both("time count", Dev::Ntd, M_NTD_CODE_GET_TIME_COUNT, ComdNtdTimeCountCtb{}));
  t.back().volatileOut = true;
  t.push_back(both("register", Dev::Ntd, M_NTD_CODE_REGISTER_RESOURCE, ComdNtdResourceCtb{0, kTestResType, 5, 1, 0, 0, 0}));
  // The same type and data as the entry before, with no deletion between them, so it must stay
  // after that entry.
  t.push_back(both("conflict", Dev::Ntd, M_NTD_CODE_REGISTER_RESOURCE, ComdNtdResourceCtb{0, kTestResType, 5, 1, 0, 0, 0}));
  t.push_back(outOnly("95 register", M_VXD_CODE_REGISTER_RESOURCE, ComdNtdResourceCtb{0, kTestResType, 9, 1, 0, 0, 0}));
  t.push_back(outOnly("95 list", M_VXD_CODE_GET_LIST_RESOURCE, ComdNtdResourceCtb{0, kTestResType, 0, 0, 0, 0, 0}));
  t.push_back(both("spun delay", Dev::Ntd, M_NTD_CODE_DELAY_USEC, ComdNtdDelayUSecCtb{kSpunDelayUs}));
  t.push_back(both("deferred delay", Dev::Ntd, M_NTD_CODE_DELAY_USEC, ComdNtdDelayUSecCtb{kDeferredDelayUs}));
  t.push_back(both("timer with an event", Dev::Ntd, M_NTD_CODE_CREATE_TIMER,
                   ComdNtdTimerCtb{0, kTimerOneShot, 1000, 0, 0, 0, eventHandle}));
  t.push_back(both("timer with a bad handle", Dev::Ntd, M_NTD_CODE_CREATE_TIMER,
                   ComdNtdTimerCtb{0, kTimerOneShot, 1000, 0, 0, 0, 0x7FFF0}));
  t.push_back(both("open card", Dev::Card, M_CARD_DEV_CODE_OPEN_CARD, CardDevCardCtb{kCardNo, M_KQ_IRQ_NONE, kBase}));
  // Acquisition must be on before the two port reads at 0x304 below, and the sample read must
  // follow them: the test expects it to return more than zero samples.
  t.push_back(both("acquire", Dev::Card, M_CARD_DEV_CODE_WRITE_CONTROL, CardDevControlCtb{kCardNo, 0, M_KQ_CTL_ACQ_ON, 0}));
  t.push_back(both("trigger", Dev::Ntd, M_NTD_CODE_PORT_IN_WORD, ComdNtdPortCtb{kBase + 4, 1, 0, 0, 0, 0, 0}));
  t.push_back(both("trigger", Dev::Ntd, M_NTD_CODE_PORT_IN_WORD, ComdNtdPortCtb{kBase + 4, 1, 0, 0, 0, 0, 0}));
  std::vector<uint8_t> read = bytes(CardDevReadAinCtb{kCardNo, static_cast<int32_t>(M_CARD_DEV_READ_AIN_MAX), 0});
  // The reply is larger than the request block, so the output size is given by hand instead of
  // through both().
  t.push_back({"read samples", Dev::Card, M_CARD_DEV_CODE_READ_AIN, read, {}, M_CARD_DEV_READ_AIN_OUT_SIZE});
  t.push_back(both("close card", Dev::Card, M_CARD_DEV_CODE_CLOSE_CARD, CardDevCardCtb{kCardNo, M_KQ_IRQ_NONE, kBase}));
  return t;
}

std::vector<Outcome> runTable(const char* transport, HANDLE event) {
  // Set before the devices are opened, since the setting decides how they connect; declared first,
  // it also outlives the host.
  ScopedEnv setting(kTransportVar, transport);
  PlatformHost host;
  // Counting from a baseline keeps slots that were already mapped out of the comparison.
  int before = slotMappings();
  HANDLE ntdH = openDevice(M_NTD_COMD_DEVICE), vxdH = openDevice(M_VXD_COMD_DEVICE), cardH = openDevice(M_CARD_DEV_DEVICE);
  EXPECT_NE(ntdH, INVALID_HANDLE_VALUE);
  EXPECT_NE(vxdH, INVALID_HANDLE_VALUE);
  EXPECT_NE(cardH, INVALID_HANDLE_VALUE);
  // The setting decides: a slot per device on the fast path, none on the socket.
  EXPECT_EQ(slotMappings() - before, std::string(transport) == kShm ? 3 : 0);
  std::vector<Outcome> got;
  for (const Case& c : cases(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event)))) {
    HANDLE h = c.dev == Dev::Ntd ? ntdH : c.dev == Dev::Vxd ? vxdH : cardH;
    std::vector<uint8_t> out(c.outSize);
    std::copy(c.outInit.begin(), c.outInit.end(), out.begin());
    DWORD n = kUnset;
    // Clears what the previous call left, so that a failure which sets no error shows up as
    // ERROR_SUCCESS.
    SetLastError(ERROR_SUCCESS);
    Outcome o{};
    o.ok = DeviceIoControl(h, c.code, c.in.empty() ? nullptr : const_cast<uint8_t*>(c.in.data()),
                           static_cast<DWORD>(c.in.size()), out.empty() ? nullptr : out.data(), c.outSize, &n, nullptr);
    // The last error is read only after a failure; a leftover value after a success would look
    // like a difference between transports.
    o.error = o.ok ? ERROR_SUCCESS : GetLastError();
    o.returned = n;
    if (!c.volatileOut) o.out = out;
    got.push_back(o);
  }
  CloseHandle(ntdH);
  CloseHandle(vxdH);
  CloseHandle(cardH);
  EXPECT_EQ(slotMappings(), before);  // closing a device unmaps its slot
  return got;
}

TEST(TransportParity, BothTransportsAnswerATableOfRequestsAlike) {
  // One event serves both runs, so the timer request carries the same handle value on each
  // transport.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::vector<Outcome> viaSocket = runTable(kSocket, event);
  std::vector<Outcome> viaShm = runTable(kShm, event);
  std::vector<Case> table = cases(0);
  ASSERT_EQ(viaSocket.size(), table.size());
  ASSERT_EQ(viaShm.size(), table.size());
  int succeeded = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(viaSocket[i], viaShm[i]) << table[i].what << ": ok " << viaSocket[i].ok << "/" << viaShm[i].ok
                                       << ", error " << viaSocket[i].error << "/" << viaShm[i].error
                                       << ", returned " << viaSocket[i].returned << "/" << viaShm[i].returned;
    succeeded += viaShm[i].ok ? 1 : 0;
  }
  // The table is no list of failures: most requests succeed, and the known ones answer right.
  EXPECT_GE(succeeded, 15);
  NtdGetVerCtb v{};
  memcpy(&v, viaShm[0].out.data(), sizeof v);
  EXPECT_EQ(v.version, 0x0203);
  EXPECT_EQ(viaShm[3].error, kErrInvalidFunction);
  ComdNtdPortCtb port{};
  memcpy(&port, viaShm[9].out.data(), sizeof port);
  EXPECT_EQ(port.indat, kEmptyBus);
  CardDevReadAinCtb rd{};
  memcpy(&rd, viaShm[23].out.data(), sizeof rd);
  // Guards the index used above: if the table shifts, this names the mistake instead of leaving a
  // puzzling sample count.
  EXPECT_EQ(std::string(table[23].what), "read samples");
  EXPECT_GT(rd.got, 0);
  CloseHandle(event);
}

TEST(TransportParity, AnUnknownSettingIsAClearError) {
  PlatformHost host;
  // Set after the host has started, so the failure belongs to opening the device and not to the
  // launch.
  ScopedEnv setting(kTransportVar, "carrier-pigeon");
  EXPECT_EQ(openDevice(M_NTD_COMD_DEVICE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace qelk
