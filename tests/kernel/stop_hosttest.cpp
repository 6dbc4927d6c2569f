// "qel-kernel stop" against a host process: the host ends at once with status 0, a program
// holding a card gets the device-I/O status from then on, and the directory has no host any
// more.  A daemon on a system without syslog logs to a file in its directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_launcher.h"
#include "private_dir.h"
#include "qel.h"

namespace qelk {
namespace {

using namespace std::chrono_literals;

// Runs qel-kernel as a child process and checks its exit status and messages, while the test
// process itself is the client holding the card. In the first test the client opens a card and
// triggers a conversion, stop is run, and only then are the same handles used again. The second
// test starts a daemon, stops it and reads what it logged. Both go through kernelCommand(), which
// bounds every run in time.
constexpr unsigned kType = M_KQ_CARD_TYPE;
constexpr int kCardNo = 1;
constexpr unsigned kPort = 0x300;
constexpr qeltest::Millis kRunLimit = 30000ms;
constexpr int kEndWaitMs = 5000;

// Returns the exit status with the output and error text kept apart. The input is empty, and env
// is passed on for this one command.
qeltest::Outcome kernelCommand(const std::vector<std::string>& args, const qeltest::Env& env = {}) {
  std::vector<std::string> argv{qeltest::programPath("qel-kernel")};
  argv.insert(argv.end(), args.begin(), args.end());
  return qeltest::runPiped(argv, "", env, kRunLimit);
}

TEST(Stop, EndsTheHostAndItsClientsGetTheDeviceIoStatus) {
  qeltest::HostLauncher host({}, {.exportEnv = true});
  ASSERT_TRUE(host.ready()) << host.error();
  DriverInfo* d = nullptr;
  CardInfo* c = nullptr;
  UnitInfo* ain = nullptr;
  ASSERT_EQ(mOpenDriver(kType, kCardNo, kPort, 0, 0, 0, &d), M_OK);
  ASSERT_EQ(mDriverGetCard(d, &c), M_OK);
  ASSERT_EQ(mCardOpen(c, 0), M_OK);
  ASSERT_EQ(mCardGetUnit(c, M_UNIT_AIN, 1, &ain), M_OK);
  ASSERT_EQ(mAinEnable(ain), M_OK);
  // The card is enabled and triggered before the stop, so the host has to end with a client still
  // using it.
  ASSERT_EQ(mAinTrigger(ain), M_OK);

  qeltest::Outcome stop = kernelCommand({"stop", "--dir", host.dir()});
  ASSERT_TRUE(stop.exited);
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "");
  EXPECT_EQ(stop.err, "");
  // The stop command's own success is not enough: the host process must also end within 5 s with
  // status 0.
  EXPECT_EQ(host.wait(kEndWaitMs), 0) << "the host ended by itself, cleanly: " << host.log();
  EXPECT_NE(host.log().find("stop asked by process"), std::string::npos) << host.log();

  unsigned short sample = 0;
  unsigned sts = 0;
  // The calls are wrapped so that each failure can be reported by name. The handles are still
  // those from before the stop.
  const struct {
    const char* call;
    std::function<int()> run;
  } calls[] = {
      {"mAinTrigger", [&] { return mAinTrigger(ain); }},
      {"_mAinGet", [&] { return _mAinGet(ain, &sample); }},
      {"mCardGetStatus", [&] { return mCardGetStatus(c, &sts); }},
  };
  for (const auto& k : calls) EXPECT_EQ(k.run(), M_ERR_DEVICE_IO) << k.call;
  mCloseDriver(d);

  qeltest::Outcome status = kernelCommand({"status", "--dir", host.dir()});
  EXPECT_EQ(status.status, 1);
  // The whole message is compared, so a change of its wording must be made here too.
  EXPECT_EQ(status.err, "qel-kernel: no kernel host is running in " + host.dir() + "\n");
  qeltest::Outcome again = kernelCommand({"stop", "--dir", host.dir()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "qel-kernel: no kernel host is running in " + host.dir() + "\n");
}

TEST(Stop, DaemonWithoutSyslogLogsToAFileInItsDirectory) {
  struct stat st{};
  if (stat("/dev/log", &st) == 0) GTEST_SKIP() << "this system has syslog: the daemon logs there";
  qeltest::PrivateDir scratch;
  // The test does not create this subdirectory, nor the configuration file named below.
  const std::string dir = scratch.path() + "/host";
  const qeltest::Env env{{"QEL_KERNEL_CONFIG", scratch.path() + "/none.toml"}};
  qeltest::Outcome start = kernelCommand({"--daemon", "--dir", dir}, env);
  ASSERT_EQ(start.status, 0) << start.err;
  qeltest::Outcome stop = kernelCommand({"stop", "--dir", dir});
  EXPECT_EQ(stop.status, 0) << stop.err;

  const std::string logPath = dir + "/kernel.log";
  std::ifstream log(logPath);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("]: stop asked by process "), std::string::npos) << text.str();
  // A UTC time such as 2000-01-01T00:00:00 has 19 characters, so the Z must stand at index 19. The
  // search starts no later than index 25, which limits the check to the first line.
  EXPECT_EQ(text.str().rfind("Z qel-kernel[", 25), 19u) << "each line starts with its UTC time: " << text.str();
  // lstat does not follow a symbolic link, so the checks below concern the entry itself and a link
  // would fail S_ISREG.
  ASSERT_EQ(lstat(logPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace qelk
