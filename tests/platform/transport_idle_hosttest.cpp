// An idle kit burns no CPU: after a burst of requests the host and the client stop spinning,
// and a second with a client connected and nothing asked costs neither of them a clock tick;
// a device left open and unused does not make the host spin for it.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "qelw32_spin.h"
#include "transport_util.h"

namespace qelk {
namespace {

using namespace fastpath;

constexpr int kBurst = 200;
constexpr auto kSettle = std::chrono::milliseconds(200);  // well past every spin budget
constexpr auto kIdle = std::chrono::seconds(1);
constexpr long kMaxTicks = 1;  // what a stray wake-up may cost, nothing more
constexpr int kStatUtime = 14, kStatStime = 15;  // fields of /proc/PID/stat

// utime + stime of a process in clock ticks, -1 when unreadable.
long cpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');  // the program name may hold spaces
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = -1, stime = -1;
  for (int i = 3; rest >> field; ++i) {
    if (i == kStatUtime) utime = std::stol(field);
    if (i == kStatStime) {
      stime = std::stol(field);
      break;
    }
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

long selfCpuTicks() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  long perTick = 1'000'000'000L / sysconf(_SC_CLK_TCK);
  return (ts.tv_sec * 1'000'000'000L + ts.tv_nsec) / perTick;
}

TEST(Idle, NeitherHostNorClientUsesCpuWhileNothingIsAsked) {
  ScopedEnv setting(kTransportVar, kShm);
  PlatformHost host;
  HANDLE h = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(slotMappings(), 1);
  for (int i = 0; i < kBurst; ++i) {
    ComdNtdTimeCountCtb t{};
    ASSERT_TRUE(ntd(h, M_NTD_CODE_GET_TIME_COUNT, t));
  }
  std::this_thread::sleep_for(kSettle);
  long host0 = cpuTicks(host.pid()), self0 = selfCpuTicks();
  ASSERT_GE(host0, 0);
  std::this_thread::sleep_for(kIdle);
  long host1 = cpuTicks(host.pid()), self1 = selfCpuTicks();
  EXPECT_LE(host1 - host0, kMaxTicks) << "the host spent CPU while idle";
  EXPECT_LE(self1 - self0, kMaxTicks) << "the client spent CPU while idle";
  // And it still answers at once after the idle time: the doorbell wakes it.
  NtdGetVerCtb v{};
  EXPECT_TRUE(ntd(h, M_NTD_CODE_GET_VERSION, v));
  EXPECT_EQ(v.version, 0x0203);
  CloseHandle(h);
}

// The host's CPU for paced requests on one device, in rounds with and without a second device
// open and never used; rounds alternate and the median difference counts, so a machine that
// changes pace weighs on both alike.  A host that spins for every open slot spins its longest
// spin after each paced request for the unused one.
TEST(Idle, AnUnusedDeviceDoesNotKeepTheHostSpinning) {
  constexpr int kRounds = 8;
  constexpr int kPerRound = 250;
  constexpr auto kPause = std::chrono::microseconds(200);  // past the host's longest spin
  ScopedEnv setting(kTransportVar, kShm);
  PlatformHost host;
  HANDLE used = openDevice(M_NTD_COMD_DEVICE);
  ASSERT_NE(used, INVALID_HANDLE_VALUE);
  auto hostCpuForPaced = [&] {
    int64_t before = processCpuNs(host.pid());
    for (int i = 0; i < kPerRound; ++i) {
      ComdNtdTimeCountCtb t{};
      if (!ntd(used, M_NTD_CODE_GET_TIME_COUNT, t)) return int64_t{-1};
      auto until = std::chrono::steady_clock::now() + kPause;
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    int64_t after = processCpuNs(host.pid());
    return before < 0 || after < 0 ? int64_t{-1} : after - before;
  };
  std::vector<int64_t> extra;
  for (int r = 0; r < kRounds; ++r) {
    int64_t alone = hostCpuForPaced();
    HANDLE unused = openDevice(M_NTD_COMD_DEVICE);
    ASSERT_NE(unused, INVALID_HANDLE_VALUE);
    ASSERT_EQ(slotMappings(), 2);
    int64_t beside = hostCpuForPaced();
    CloseHandle(unused);
    ASSERT_GE(alone, 0);
    ASSERT_GE(beside, 0);
    extra.push_back(beside - alone);
  }
  std::sort(extra.begin(), extra.end());
  const int64_t spinsNs = int64_t{kPerRound} * qelw::kHostSpinCapNs;
  EXPECT_LT(extra[extra.size() / 2], spinsNs / 2)
      << "host CPU with an unused device open: median " << extra[extra.size() / 2] << " ns more, lowest "
      << extra.front() << " ns, highest " << extra.back() << " ns, against " << spinsNs
      << " ns of spinning a round";
  CloseHandle(used);
}

}  // namespace
}  // namespace qelk
