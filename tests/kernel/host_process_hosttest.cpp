// The host as a process: start, lock, idle exit, signals, daemon, status, and the cases that
// need real processes (registry conflicts, a killed process losing what it held).
#include <sys/prctl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>

#include "clock.h"
#include "dev_card_registers.h"
#include "host_process_util.h"
#include "qelw32.h"
#include "qelw32_wire.h"
#include "sim_card.h"

namespace qelk {
namespace {

using qeltest::HostLauncher;
using qeltest::HostSettings;
using qeltest::PrivateDir;
using test::Child;

// These tests run the kernel host as a program of its own and judge it from outside: by exit
// codes, by its socket file, by what the status command prints and by the replies to wire
// requests. Where two owners are needed, a forked child takes registrations or a card, and SIGKILL
// then ends it without any cleanup of its own. Several hosts are started without waiting for them
// to be ready, so those tests retry the connection or wait for the exit. What the host does in its
// own time, such as noticing a dead client, is polled for a bounded number of tries.
constexpr uint32_t kBase = 0x300;
constexpr int32_t kCardNoType = M_KQ_CARD_TYPE;

// What a child holds lives until it is killed.
std::vector<WireClient>& kept() {
  // After fork the child has its own copy of this vector, so what it stores never shows up in the
  // parent. Child pauses for good once its function returns, so the connections close only when
  // the kernel tears the process down.
  static std::vector<WireClient> v;
  return v;
}

// Gives back stdout and stderr as one text, so error messages can be searched too. The directory
// reaches the shell unquoted and must hold no spaces or shell characters. rc becomes -1 when popen
// fails or the command dies from a signal.
std::string runStatus(const std::string& dir, int* rc) {
  std::string cmd = qeltest::programPath("qel-kernel") + " status --dir " + dir + " 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (f && fgets(buf, sizeof buf, f)) out += buf;
  // pclose returns a wait status, not an exit code, so it has to be decoded below.
  int st = f ? pclose(f) : -1;
  *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// This program's name as the system records it (at most 15 characters).
std::string programName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool exists(const std::string& p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0;
}

TEST(HostProcess, SigtermExitsCleanlyAndRemovesTheSocket) {
  HostLauncher h;
  ASSERT_TRUE(h.ready()) << h.error();
  std::string sock = h.dir() + "/kernel.sock";
  // Without this check, the absence after the stop would also hold for a host that never made a
  // socket.
  EXPECT_TRUE(exists(sock));
  EXPECT_EQ(h.stop(), 0);
  EXPECT_FALSE(exists(sock));
}

TEST(HostProcess, TwoHostsAtOnceEndAsOne) {
  PrivateDir dir;
  // Both hosts get the same directory and neither launch waits for readiness, so they really
  // compete for it.
  const HostSettings shared{.persistent = false, .dir = dir.path(), .wait = false};
  HostLauncher a({"--idle-exit", "2"}, shared);
  HostLauncher b({"--idle-exit", "2"}, shared);
  int first = -1;
  HostLauncher* winner = nullptr;
  // Whichever host ends first is the loser, and the other one becomes the winner. The tries cover
  // at least 2.5 s (500 times 5 ms); if neither ends, first stays -1 and winner stays null, and
  // both checks below fail.
  for (int i = 0; i < 500 && winner == nullptr; ++i) {
    if (!a.running()) {
      first = a.wait(0);
      winner = &b;
    } else if (!b.running()) {
      first = b.wait(0);
      winner = &a;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(first, kExitLockHeld);
  ASSERT_NE(winner, nullptr);
  // The loser may be gone before the winner has its socket up, hence the retrying connect.
  auto c = test::connectRetry(dir.path());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->open(M_NTD_COMD_DEVICE), 0u);
  EXPECT_EQ(winner->stop(), 0);
}

TEST(HostProcess, IdleExitWithNobodyConnecting) {
  HostLauncher p({"--idle-exit", "1"}, {.persistent = false, .wait = false});
  EXPECT_EQ(p.wait(5000), 0);
  EXPECT_FALSE(exists(p.dir() + "/kernel.sock"));
}

TEST(HostProcess, IdleExitCountsFromTheLastClient) {
  HostLauncher p({"--idle-exit", "1"}, {.persistent = false, .wait = false});
  {
    auto c = test::connectRetry(p.dir());
    ASSERT_TRUE(c);
    ASSERT_EQ(c->open(M_NTD_COMD_DEVICE), 0u);
    // The client stays 1.5 s, longer than the 1 s idle time, so a host that counted from its start
    // would be gone before the next request.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    NtdGetVerCtb v{};
    EXPECT_EQ(c->ctl(M_NTD_CODE_GET_VERSION, v), 0u);  // still there while a client is
  }
  EXPECT_EQ(p.wait(5000), 0);
}

TEST(HostProcess, RefusesADirectoryOpenToOthers) {
  PrivateDir dir;
  // 0755 lets the group and others list and enter the directory, which is enough for the host to
  // end with an error.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  HostLauncher p({}, {.dir = dir.path(), .wait = false});
  EXPECT_EQ(p.wait(5000), kExitError);
}

TEST(HostProcess, OutOfFdsPausesAcceptingAndRecovers) {
  HostLauncher p({}, {.maxFds = 16});
  ASSERT_TRUE(p.ready()) << p.error();
  const std::string& dir = p.dir();
  {
    std::vector<WireClient> many;
    // Forty connections are more than 16 descriptors can carry. Some attempts may fail, so only
    // the successes are kept and a single one is enough to go on.
    for (int i = 0; i < 40; ++i)
      if (auto c = WireClient::connect(dir)) many.push_back(std::move(*c));
    ASSERT_FALSE(many.empty());
  }
  // The fds are back: a new client is served again.
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    // A connect can succeed while the connection is still queued and not yet accepted, so only an
    // answered open counts as being served.
    auto c = test::connectRetry(dir);
    served = c && c->open(M_NTD_COMD_DEVICE) == 0;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(p.stop(), 0);
}

TEST(HostProcess, StatusWithoutAHostSaysSo) {
  PrivateDir dir;
  int rc = 0;
  std::string out = runStatus(dir.path(), &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("no kernel host is running"), std::string::npos) << out;
}

TEST(HostProcess, DaemonDetachesAndStatusFindsIt) {
  HostLauncher p({"--daemon", "--idle-exit", "20"}, {.persistent = false, .wait = false});
  // Kept to show later that the process serving the directory is not the one that was launched.
  const pid_t parent = p.pid();
  ASSERT_EQ(p.wait(5000), 0);  // the parent returns once the socket is ready
  int rc = 0;
  std::string out = runStatus(p.dir(), &rc);
  ASSERT_EQ(rc, 0) << out;
  int daemonPid = 0;
  ASSERT_EQ(sscanf(out.c_str(), "kernel host pid %d", &daemonPid), 1) << out;
  // kill with 0 or a negative pid would signal a whole process group, so the number must be
  // positive before it is used.
  ASSERT_GT(daemonPid, 0);
  EXPECT_NE(daemonPid, parent);
  kill(daemonPid, SIGTERM);
  // The daemon is no child of this test, so waitpid cannot collect it. Signal 0 delivers nothing
  // and fails once the pid is gone; the loop allows about 5 s for that.
  for (int i = 0; i < 500 && kill(daemonPid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(kill(daemonPid, 0), 0);
}

TEST(HostProcess, RegistryConflictsBetweenProcessesAndSigkillReleases) {
  HostLauncher h;
  ASSERT_TRUE(h.ready()) << h.error();
  std::string dir = h.dir();
  // The child must connect by itself: the registrations have to belong to another process for the
  // conflicts below to arise.
  Child holder([dir] {
    auto c = WireClient::connect(dir);
    if (!c || c->open(M_NTD_COMD_DEVICE) != 0) return false;
    if (test::registerRes(*c, static_cast<int32_t>(0xF701), kCardNoType, 0, 1).cnt != 0) return false;
    if (test::registerRes(*c, kCardNoType, 1, 0, 0).cnt != 0) return false;
    // Takes ports 0x300 to 0x307 for the child alone; the last argument, share, is 0.
    if (test::registerRes(*c, static_cast<int32_t>(0xF702), kBase, 8, 0).cnt != 0) return false;
    kept().push_back(std::move(*c));
    return true;
  });
  ASSERT_TRUE(holder.ok());
  WireClient me = test::openOn(h.dir(), M_NTD_COMD_DEVICE);
  struct Case {
    const char* name;
    int32_t type, data, size, share;
    bool accepted;
  };
  // Each case is tried against what the child holds. The second asks for 0x304 to 0x30B, which
  // meets the child's 0x300 to 0x307 in four ports; the last succeeds because both sides
  // registered it with share 1.
  const Case cases[] = {
      {"same card number", kCardNoType, 1, 0, 0, false},
      {"overlapping port range", static_cast<int32_t>(0xF702), kBase + 4, 8, 0, false},
      {"other card number", kCardNoType, 2, 0, 0, true},
      {"shared card type", static_cast<int32_t>(0xF701), kCardNoType, 0, 1, true},
  };
  std::vector<int32_t> mine;
  for (const Case& k : cases) {
    ComdNtdResourceCtb r = test::registerRes(me, k.type, k.data, k.size, k.share);
    EXPECT_EQ(r.cnt == 0 && r.id != 0, k.accepted) << k.name;
    if (r.id) mine.push_back(r.id);
  }
  // The other process's card: its ports and its card device are closed to us.
  uint32_t err = 0;
  // Passing err turns off portInWord's own check for success, so the refusal can be compared here.
  test::portInWord(me, kBase, &err);
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
  WireClient dev = test::openOn(h.dir(), M_CARD_DEV_DEVICE);
  // Card number 2 was registered by this process just above, but the ports at kBase are still the
  // child's, and that alone must stop the open.
  CardDevCardCtb open{2, -1, kBase};
  EXPECT_EQ(dev.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), ERROR_ACCESS_DENIED);
  // Nor may we delete its registrations.
  ComdNtdResourceCtb first = test::listRes(me, kCardNoType, 0);
  // The child registered number 1 before this process added number 2, so index 0 is the child's
  // entry, and its id is what the delete below needs.
  EXPECT_EQ(first.data, 1);
  ComdNtdResourceCtb del = test::resource(me, M_NTD_CODE_DELETE_RESOURCE, 0, 0, 0, 0, first.id);
  // The refusal is in the block: the request itself returns 0, as resource() expects, and a
  // negative cnt says that nothing was deleted.
  EXPECT_LT(del.cnt, 0);
  // Killed, the holder loses everything.
  holder.kill9();
  ComdNtdResourceCtb again{};
  // The kill is complete when kill9 returns, but the host still has to notice the closed
  // connection, so the registration is retried for about a second.
  for (int i = 0; i < 200; ++i) {
    again = test::registerRes(me, kCardNoType, 1, 0, 0);
    if (again.cnt == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(again.cnt, 0);
  // This must come before the port read: the range has to be ours for the read to be allowed.
  EXPECT_EQ(test::registerRes(me, static_cast<int32_t>(0xF702), kBase, 8, 0).cnt, 0);
  EXPECT_EQ(test::portInWord(me, kBase, &err) & M_KQ_STS_IDLE, M_KQ_STS_IDLE);
  EXPECT_EQ(err, 0u);
}

TEST(HostProcess, KilledProcessLeavesNoCardHeldAndTheCardIdle) {
  HostLauncher h;
  ASSERT_TRUE(h.ready()) << h.error();
  std::string dir = h.dir();
  Child user([dir] {
    auto port = WireClient::connect(dir);
    auto dev = WireClient::connect(dir);
    if (!port || !dev || port->open(M_NTD_COMD_DEVICE) != 0 || dev->open(M_CARD_DEV_DEVICE) != 0) return false;
    CardDevCardCtb open{1, 5, kBase};
    if (dev->ctl(M_CARD_DEV_CODE_OPEN_CARD, open) != 0) return false;
    CardDevControlCtb wc{1, 0, M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING | 0x3FF, 0};  // paced at 10 us, never drained
    if (dev->ctl(M_CARD_DEV_CODE_WRITE_CONTROL, wc) != 0) return false;
    // Both connections must outlive this function; if they closed on return, the card would be
    // free before the parent looks.
    kept().push_back(std::move(*port));
    kept().push_back(std::move(*dev));
    return true;
  });
  ASSERT_TRUE(user.ok());
  WireClient dev = test::openOn(h.dir(), M_CARD_DEV_DEVICE);
  CardDevCardCtb open{1, 5, kBase};
  EXPECT_EQ(dev.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), ERROR_BUSY);
  user.kill9();
  // Starts as busy so that the loop makes at least one attempt.
  uint32_t err = ERROR_BUSY;
  for (int i = 0; i < 200 && err != 0; ++i) {
    // A fresh block for each try, because a request may write its reply into the block it was
    // given.
    CardDevCardCtb o{1, 5, kBase};
    err = dev.ctl(M_CARD_DEV_CODE_OPEN_CARD, o);
    if (err) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(err, 0u);
  WireClient port = test::openOn(h.dir(), M_NTD_COMD_DEVICE);
  // Bits 7 to 9 are masked out and may hold anything; all other bits must match the idle status
  // exactly.
  EXPECT_EQ(test::portInWord(port, kBase) & ~0x0380u, M_KQ_STS_IDLE);  // reset: no acquisition, no overflow
}

TEST(HostProcess, ClockPacingAt1kHzDeliversOneSamplePerMillisecond) {
  HostLauncher h;
  ASSERT_TRUE(h.ready()) << h.error();
  WireClient port = test::openOn(h.dir(), M_NTD_COMD_DEVICE);
  WireClient dev = test::openOn(h.dir(), M_CARD_DEV_DEVICE);
  CardDevCardCtb open{1, 5, kBase};
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_OPEN_CARD, open), 0u);
  // Both field values used in these tests fit 0x400 minus the field, in steps of 10 us: 0x3FF
  // gives 1 step, and 0x39C gives 100 steps, which is 1 ms.
  constexpr uint16_t kField1kHz = 0x39C;
  CardDevControlCtb start{1, 0, M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING | kField1kHz, 0};
  // Four time stamps bracket the run. The clock surely ran from t1 to t2, which gives the lower
  // bound, and cannot have run outside t0 to t3, which gives the upper one.
  int64_t t0 = monoNs();
  ASSERT_EQ(dev.ctl(M_CARD_DEV_CODE_WRITE_CONTROL, start), 0u);
  int64_t t1 = monoNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int64_t t2 = monoNs();
  ASSERT_EQ(test::portOutWord(port, kBase, M_KQ_CTL_ACQ_ON), 0u);  // clock off, samples kept
  int64_t t3 = monoNs();
  size_t n = 0;
  // The clock is off by now, so no samples are added and an empty read means that all have been
  // fetched.
  for (;;) {
    std::vector<uint16_t> s = test::readSamples(dev, 1, 1024);
    if (s.empty()) break;
    n += s.size();
  }
  // One sample per whole millisecond the clock ran: 100 +- 2 when the sleep and both requests
  // were on time (a loaded machine may serve the stop late; the bounds above still hold then).
  EXPECT_GE(static_cast<int64_t>(n), (t2 - t1) / kNsPerMs - 1);
  // If the stop is served late and t3 - t0 is 130 ms, up to 131 samples are accepted; the narrow
  // check below is then skipped.
  EXPECT_LE(static_cast<int64_t>(n), (t3 - t0) / kNsPerMs + 1);
  if (t3 - t0 < 101 * kNsPerMs) {
    EXPECT_GE(n, 98u);
    EXPECT_LE(n, 102u);
  }
  EXPECT_EQ(test::portInWord(port, kBase) & M_KQ_STS_OVERFLOW, 0u);
}

TEST(HostProcess, WellBehavedClientIsServedWhileAnotherSendsGarbage) {
  HostLauncher h;
  ASSERT_TRUE(h.ready()) << h.error();
  std::string dir = h.dir();
  // Garbage packets, never reading a reply, from a child process.
  pid_t vandal = fork();
  if (vandal == 0) {
    std::mt19937 rng(7);
    for (;;) {
      auto c = WireClient::connect(dir);
      // No connection means the host is gone. _exit leaves without running the exit handlers
      // copied from the test program.
      if (!c) _exit(0);
      // About half of the connections open a device first, so the junk meets the host both before
      // and after an open.
      if (rng() % 2 == 0) c->open(M_NTD_COMD_DEVICE);
      for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> junk(rng() % 200);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        // Every third packet, if long enough, starts with the right magic, so it cannot be turned
        // away for its magic alone.
        if (junk.size() >= 8 && i % 3 == 0) {
          uint32_t magic = QELW_MAGIC;
          memcpy(junk.data(), &magic, 4);
        }
        if (!c->sendRaw(junk)) break;
      }
    }
  }
  ASSERT_GT(vandal, 0);
  WireClient good = test::openOn(h.dir(), M_NTD_COMD_DEVICE);
  for (int i = 0; i < 300; ++i) {
    NtdGetVerCtb v{};
    ASSERT_EQ(good.ctl(M_NTD_CODE_GET_VERSION, v), 0u) << i;
    ASSERT_EQ(v.version, 0x0203);
  }
  kill(vandal, SIGKILL);
  waitpid(vandal, nullptr, 0);
}

TEST(HostProcess, StatusNamesTheProcessHoldingARegistration) {
  HostLauncher h({"--card", "300,irq=5", "--card", "310,channels=8"});
  ASSERT_TRUE(h.ready()) << h.error();
  WireClient me = test::openOn(h.dir(), M_NTD_COMD_DEVICE);
  ASSERT_EQ(test::registerRes(me, kCardNoType, 4, 0, 0).cnt, 0);
  int rc = 0;
  std::string out = runStatus(h.dir(), &rc);
  EXPECT_EQ(rc, 0);
  // The pid and the program name are this test's own, since it is the process that made the
  // registration.
  for (std::string want : {std::string("port 0x310-0x317"), std::string("8 channels"), std::string("type 0x7420"),
                           "pid " + std::to_string(getpid()), programName()})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
}

// Nothing of another process's name reaches the terminal of whoever reads the status raw.
TEST(HostProcess, StatusPrintsAProcessNameWithControlCharactersHarmlessly) {
  HostLauncher h;
  ASSERT_TRUE(h.ready()) << h.error();
  const std::string mine = programName();
  // A title change and a cleared screen, at most 15 bytes.
  ASSERT_EQ(prctl(PR_SET_NAME, "\x1b]0;t\x07\x1b[2J\r"), 0);
  WireClient me = test::openOn(h.dir(), M_NTD_COMD_DEVICE);
  // The odd name is in place only while the connection is made and the device opened; later steps
  // run under the normal name.
  ASSERT_EQ(prctl(PR_SET_NAME, mine.c_str()), 0);
  ASSERT_EQ(test::registerRes(me, kCardNoType, 4, 0, 0).cnt, 0);
  int rc = 0;
  std::string out = runStatus(h.dir(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("pid " + std::to_string(getpid())), std::string::npos) << out;
  for (char c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Newline and 0x20 to 0x7e pass; an escape (0x1b) or a carriage return (0x0d) fails. The byte
    // is reported as a number.
    ASSERT_TRUE(c == '\n' || (u >= 0x20 && u < 0x7f)) << "byte " << int{u} << " in\n" << out;
  }
}

// The daemon's log: a FIFO put where it goes holds nothing, refusals repeated without pause
// leave it small, and a client's word cannot start a line of its own.
TEST(HostProcess, DaemonLogIsNoFifoStaysSmallAndHasNoForgedLines) {
  struct stat st{};
  if (stat("/dev/log", &st) == 0) GTEST_SKIP() << "this system has syslog: the daemon logs there";
  // The refused text is 50 bytes. Logged whole, with a line head of about 40 bytes, 12000 of them
  // would make 1,080,000 bytes, over the limit of 1,048,576.
  constexpr int kRefusals = 12000;
  constexpr off_t kLogLimit = off_t{1} << 20;
  struct Case {
    const char* what;
    bool fifo;
  } cases[] = {{"a FIFO at the log's place", true}, {"a fresh log", false}};
  for (const Case& c : cases) {
    PrivateDir scratch;
    const std::string dir = scratch.path() + "/host";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string logPath = dir + "/kernel.log";
    if (c.fifo) {
      ASSERT_EQ(mkfifo(logPath.c_str(), 0600), 0);
    }
    HostLauncher p({"--daemon", "--idle-exit", "20"}, {.persistent = false, .dir = dir, .wait = false});
    // A plain open of a FIFO for writing blocks until a reader comes, and there is none, so a
    // timely exit with 0 shows that the start did not hang on it.
    ASSERT_EQ(p.wait(10000), 0) << c.what;
    int rc = 0;
    std::string out = runStatus(dir, &rc);
    ASSERT_EQ(rc, 0) << c.what << ": " << out;
    int daemonPid = 0;
    ASSERT_EQ(sscanf(out.c_str(), "kernel host pid %d", &daemonPid), 1) << out;
    if (!c.fifo) {
      for (int i = 0; i < kRefusals; ++i) {
        auto one = WireClient::connect(dir);
        ASSERT_TRUE(one) << "refusal " << i;
        // The newline is followed by text shaped like a log line. Written raw, it would start a
        // line with "2030-", which the scan below looks for.
        EXPECT_NE(one->control({"no-such\n2030-01-01T00:00:00Z qel-kernel[1]: forged"}).error, 0u);
      }
    }
    kill(daemonPid, SIGTERM);
    for (int i = 0; i < 500 && kill(daemonPid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(kill(daemonPid, 0), 0) << c.what << ": the daemon ends on SIGTERM";
    // Opening a FIFO for reading would block with no writer left, and there is nothing in it to
    // check.
    if (c.fifo) continue;
    ASSERT_EQ(stat(logPath.c_str(), &st), 0);
    EXPECT_LE(st.st_size, kLogLimit);
    std::ifstream log(logPath);
    int lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
      EXPECT_NE(line.rfind("2030-", 0), 0u) << "a forged line: " << line;
      // Position 19 is where the Z of a stamp like 2030-01-01T00:00:00Z stands. Searching back
      // from 25 ignores copies further along the line, so forged text kept inside a genuine line
      // does no harm.
      ASSERT_EQ(line.rfind("Z qel-kernel[", 25), 19u) << "a line not of the host: " << line;
    }
    // An empty log would pass the loop without a single check.
    EXPECT_GT(lines, 0);
  }
}

}  // namespace
}  // namespace qelk
