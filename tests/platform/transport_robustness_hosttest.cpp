// On both transports: a host that dies in the middle of a request gives an error, never a
// hang, and threads sharing one handle each get their own answers.
#include <signal.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "transport_util.h"

namespace qelk {
namespace {

using namespace fastpath;

constexpr uint32_t kLongDelayUs = 800'000;  // deferred by the host: the call waits that long
constexpr auto kKillAfter = std::chrono::milliseconds(100);
constexpr auto kAnswerWithin = std::chrono::seconds(5);  // a hang, not a speed limit
constexpr int kThreads = 4;
constexpr int kPerThread = 300;
constexpr int32_t kThreadResType = 0x6100;

class BothTransports : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Transports, BothTransports, ::testing::Values(kSocket, kShm));

TEST_P(BothTransports, AHostDyingMidRequestIsAnErrorNotAHang) {
  ScopedEnv setting(kTransportVar, GetParam());
  PlatformHost host;
  HANDLE h = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  NtdGetVerCtb v{};
  ASSERT_TRUE(ntd(h, M_NTD_CODE_GET_VERSION, v));
  std::future<CallResult> done = callAside([h] {
    ComdNtdDelayUSecCtb d{kLongDelayUs};
    return ntd(h, M_NTD_CODE_DELAY_USEC, d);
  });
  std::this_thread::sleep_for(kKillAfter);
  ASSERT_EQ(kill(host.pid(), SIGKILL), 0);
  ASSERT_EQ(done.wait_for(kAnswerWithin), std::future_status::ready) << "the call hung";
  CallResult r = done.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_BROKEN_PIPE);
  // Later calls on the handle fail at once.
  EXPECT_FALSE(ntd(h, M_NTD_CODE_GET_VERSION, v));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(h);
}

TEST_P(BothTransports, ThreadsOnOneHandleGetTheirOwnAnswers) {
  ScopedEnv setting(kTransportVar, GetParam());
  PlatformHost host;
  HANDLE h = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::future<std::vector<int32_t>>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [h, t] {
      std::vector<int32_t> ids;
      for (int i = 0; i < kPerThread; ++i) {
        // The port echoes back: a reply meant for another thread would show another port.
        uint32_t port = kEmptyPort + 2 * static_cast<uint32_t>(t);
        ComdNtdPortCtb p{port, 1, 0, 0, 0, 0, 0};
        if (!ntd(h, M_NTD_CODE_PORT_IN_WORD, p) || p.port != port || p.indat != kEmptyBus) return std::vector<int32_t>{};
        ComdNtdResourceCtb r{0, kThreadResType + t, i, 1, 0, 0, 0};
        if (!ntd(h, M_NTD_CODE_REGISTER_RESOURCE, r) || r.cnt != kResOk || r.type != kThreadResType + t ||
            r.data != i)
          return std::vector<int32_t>{};
        ids.push_back(r.id);
        ComdNtdResourceCtb d{r.id, 0, 0, 0, 0, 0, 0};
        if (!ntd(h, M_NTD_CODE_DELETE_RESOURCE, d) || d.cnt != kResOk) return std::vector<int32_t>{};
      }
      return ids;
    }));
  }
  std::set<int32_t> all;
  for (auto& w : workers) {
    std::vector<int32_t> ids = w.get();
    EXPECT_EQ(ids.size(), static_cast<size_t>(kPerThread));
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));  // ids are never reused
  CloseHandle(h);
}

}  // namespace
}  // namespace qelk
