// An idle kit burns no CPU: after a burst of requests the host and the client stop spinning,
// and a second with a client connected and nothing asked costs neither of them a clock tick.
#include <time.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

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

}  // namespace
}  // namespace qelk
