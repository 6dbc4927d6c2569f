// A client that scribbles over its shared slot at random hurts nobody else: while it runs, a
// well-behaved client keeps getting right answers, and the host stays up.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "transport_util.h"

extern char** environ;

namespace qelk {
namespace {

using namespace fastpath;

constexpr int kScribbleMs = 1500;
constexpr int kScribblers = 2;
constexpr int32_t kGoodResType = 0x5A5A;

pid_t startScribbler(int ms, unsigned seed) {
  std::string msArg = std::to_string(ms), seedArg = std::to_string(seed);
  char* argv[] = {const_cast<char*>(QELT_SCRIBBLER), msArg.data(), seedArg.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, QELT_SCRIBBLER, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

TEST(Scribbler, TheHostKeepsServingOthersWhileAClientScribblesOverItsSlot) {
  ScopedEnv setting(kTransportVar, kShm);
  PlatformHost host;
  HANDLE h = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<pid_t> scribblers;
  for (int i = 0; i < kScribblers; ++i) {
    pid_t pid = startScribbler(kScribbleMs, 1234u + static_cast<unsigned>(i));
    ASSERT_GT(pid, 0);
    scribblers.push_back(pid);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kScribbleMs);
  int rounds = 0, wrong = 0;
  for (int32_t data = 1; std::chrono::steady_clock::now() < end; ++data, ++rounds) {
    NtdGetVerCtb v{};
    wrong += !ntd(h, M_NTD_CODE_GET_VERSION, v) || v.version != 0x0203;
    ComdNtdPortCtb p{kEmptyPort, 1, 0, 0, 0, 0, 0};
    wrong += !ntd(h, M_NTD_CODE_PORT_IN_WORD, p) || p.indat != kEmptyBus || p.port != kEmptyPort;
    ComdNtdResourceCtb r{0, kGoodResType, data, 1, 0, 0, 0};
    wrong += !ntd(h, M_NTD_CODE_REGISTER_RESOURCE, r) || r.cnt != kResOk || r.id == 0;
    ComdNtdResourceCtb d{r.id, 0, 0, 0, 0, 0, 0};
    wrong += !ntd(h, M_NTD_CODE_DELETE_RESOURCE, d) || d.cnt != kResOk;
  }
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(wrong, 0);
  for (pid_t pid : scribblers) {
    // Each scribbled for its whole time (status 0: it found its slot and doorbell).
    int status = test::waitExit(pid, 10000);
    if (status < 0) {
      kill(pid, SIGKILL);
      test::waitExit(pid, 5000);
    }
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(kill(host.pid(), 0), 0) << "the host died";
  // A new client of the same host is served as usual.
  HANDLE again = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  NtdGetVerCtb v{};
  EXPECT_TRUE(ntd(again, M_NTD_CODE_GET_VERSION, v));
  EXPECT_EQ(v.version, 0x0203);
  CloseHandle(again);
  CloseHandle(h);
}

}  // namespace
}  // namespace qelk
