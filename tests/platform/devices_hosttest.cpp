// The host through the platform layer's CreateFileA/DeviceIoControl and events, as the kit
// reaches it: blocks both ways on NT, the output buffer only on Windows 95, events resolved by
// the "needs handles" retry, and the host started on demand.
#include <stdlib.h>

#include <cstdio>

#include "host_launcher.h"
#include "dev_card_registers.h"
#include "host_process_util.h"
#include "private_dir.h"
#include "qelw32.h"
#include "sim_card.h"

namespace qelk {
namespace {

// Runs the device interface against a live kernel host. The fixture gives each test its own
// launched host, opens devices by name, and sends each control block either as input and output at
// once (ntd) or as the output buffer alone (vxd). Results come back in the block that was sent, so
// the tests read them from the same struct. Events reach the host as 32-bit values inside the
// blocks and are then waited on here. The last test uses no fixture: its first open brings the
// host up, and a direct wire connection tells it the pid.
constexpr uint32_t kBase = 0x300;

// Blocks hold events in 32-bit fields, so the pointer is cut to its low 32 bits; this works only
// while handle values fit there.
uint32_t handleValue(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

class PlatformDevices : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.ready()) << host_.error(); }
  static HANDLE open(const char* name) {
    return CreateFileA((std::string("\\\\.\\") + name).c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  // The byte count is dropped here, so a test that needs it calls DeviceIoControl itself, as the
  // sample read does.
  template <class T>
  static BOOL ntd(HANDLE h, uint32_t code, T& blk) {
    DWORD n = 0;
    return DeviceIoControl(h, code, &blk, sizeof blk, &blk, sizeof blk, &n, nullptr);
  }
  // The block's starting content must still reach the host although no input is passed: the
  // resource test registers its values this way.
  template <class T>
  static BOOL vxd(HANDLE h, uint32_t code, T& blk) {
    DWORD n = 0;
    return DeviceIoControl(h, code, nullptr, 0, &blk, sizeof blk, &n, nullptr);
  }
  // Built with the fixture object, before SetUp runs, so SetUp can stop the test when the host did
  // not come up.
  qeltest::HostLauncher host_{{}, {.exportEnv = true}};
};

TEST_F(PlatformDevices, VersionsAndUnknownDevice) {
  HANDLE n = open(M_NTD_COMD_DEVICE), v = open(M_VXD_COMD_DEVICE), c = open(M_CARD_DEV_DEVICE);
  ASSERT_NE(n, INVALID_HANDLE_VALUE);
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  NtdGetVerCtb a{}, b{}, d{};
  ASSERT_TRUE(ntd(n, M_NTD_CODE_GET_VERSION, a));
  ASSERT_TRUE(vxd(v, M_VXD_CODE_GET_VERSION, b));
  ASSERT_TRUE(ntd(c, M_CARD_DEV_CODE_GET_VERSION, d));
  EXPECT_EQ(a.version, 0x0203);
  EXPECT_EQ(b.version, 0x0203);
  EXPECT_EQ(d.version, 0x0210);
  EXPECT_EQ(open("NOSUCHDEV"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  NtdGetVerCtb bad{};
  EXPECT_FALSE(ntd(n, M_NTD_CTL_CODE(99), bad));
  CloseHandle(n);
  CloseHandle(v);
  CloseHandle(c);
}

TEST_F(PlatformDevices, TimerSignalsAPlatformEvent) {
  HANDLE n = open(M_NTD_COMD_DEVICE);
  ASSERT_NE(n, INVALID_HANDLE_VALUE);
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  ComdNtdTimerCtb t{0, kTimerPeriodic, 10, 0, 0, 0, handleValue(ev)};
  ASSERT_TRUE(ntd(n, M_NTD_CODE_CREATE_TIMER, t));
  ASSERT_NE(t.id, 0);
  // Start and close find the timer by the id that the create call wrote into t; the other fields
  // stay 0.
  ComdNtdTimerCtb s{t.id, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(ntd(n, M_NTD_CODE_START_TIMER, s));
  EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
  // The first wait consumed the auto-reset event, so a second success needs a second signal and
  // shows that the timer repeats.
  EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
  ASSERT_TRUE(ntd(n, M_NTD_CODE_CLOSE_TIMER, s));
  CloseHandle(ev);
  CloseHandle(n);
}

TEST_F(PlatformDevices, WindowsNinetyFiveBlocksTravelAsTheOutputBuffer) {
  HANDLE v = open(M_VXD_COMD_DEVICE);
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  ComdNtdResourceCtb r{0, M_KQ_CARD_TYPE, 5, 0, 0, 0, 0};
  ASSERT_TRUE(vxd(v, M_VXD_CODE_REGISTER_RESOURCE, r));
  EXPECT_EQ(r.cnt, 0);
  EXPECT_NE(r.id, 0);
  ComdNtdResourceCtb l{0, M_KQ_CARD_TYPE, 0, 0, 0, 0, 0};
  ASSERT_TRUE(vxd(v, M_VXD_CODE_GET_LIST_RESOURCE, l));
  EXPECT_EQ(l.id, r.id);
  EXPECT_EQ(l.data, 5);
  ComdNtdTimeCountCtb tc{};
  ASSERT_TRUE(vxd(v, M_VXD_CODE_GET_TIME_COUNT, tc));
  EXPECT_EQ(tc.freq, 10'000'000u);
  CloseHandle(v);
}

TEST_F(PlatformDevices, CardInterruptAndSamples) {
  HANDLE n = open(M_NTD_COMD_DEVICE), c = open(M_CARD_DEV_DEVICE);
  ASSERT_NE(n, INVALID_HANDLE_VALUE);
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CardDevCardCtb o{2, 5, kBase};
  ASSERT_TRUE(ntd(c, M_CARD_DEV_CODE_OPEN_CARD, o));
  CardDevIntrptCtb ci{2, handleValue(ev), kBase, 0};
  ASSERT_TRUE(ntd(c, M_CARD_DEV_CODE_CREATE_INTRPT, ci));
  // Arming is a call of its own, made after the event was handed over; it repeats the 2 and leaves
  // the event field 0.
  CardDevIntrptCtb arm{2, 0, 0, 0};
  ASSERT_TRUE(ntd(c, M_CARD_DEV_CODE_ENABLE_INTRPT, arm));
  CardDevControlCtb wc{2, 0, M_KQ_CTL_ACQ_ON | M_KQ_CTL_IRQ_ENABLE, 10};
  ASSERT_TRUE(ntd(c, M_CARD_DEV_CODE_WRITE_CONTROL, wc));
  // This port read, at 0x300 + 4 = 0x304, goes through n, although the card was opened and armed
  // through c.
  ComdNtdPortCtb trig{kBase + 4, 1, 0, 0, 0, 0, 0};
  ASSERT_TRUE(ntd(n, M_NTD_CODE_PORT_IN_WORD, trig));
  EXPECT_EQ(WaitForSingleObject(ev, 1000), WAIT_OBJECT_0);
  std::array<uint8_t, M_CARD_DEV_READ_AIN_OUT_SIZE> buf{};
  CardDevReadAinCtb rq{2, 1024, 0};
  // One buffer serves both directions: only the header goes in, and the reply puts an updated
  // header at the front with the 16-bit samples behind it.
  memcpy(buf.data(), &rq, sizeof rq);
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(c, M_CARD_DEV_CODE_READ_AIN, buf.data(), sizeof rq, buf.data(), M_CARD_DEV_READ_AIN_OUT_SIZE, &got, nullptr));
  memcpy(&rq, buf.data(), sizeof rq);
  EXPECT_EQ(rq.got, 1);
  // One sample of 2 bytes follows the header, so the returned count must agree with rq.got.
  EXPECT_EQ(got, sizeof rq + 2u);
  uint16_t sample = 0;
  memcpy(&sample, buf.data() + sizeof rq, 2);
  EXPECT_EQ(sample, 0);  // channel 0 reads output 1, at code 0
  CloseHandle(ev);
  CloseHandle(c);
  CloseHandle(n);
}

TEST(PlatformAutostart, HostStartsOnDemandAndStopsByPid) {
  qeltest::PrivateDir dir;
  setenv("QEL_KERNEL_DIR", dir.path().c_str(), 1);
  // With the variable unset the default applies, under which the open itself starts the host.
  unsetenv("QEL_KERNEL_AUTOSTART");
  HANDLE n = CreateFileA("\\\\.\\PXNDRV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(n, INVALID_HANDLE_VALUE) << GetLastError();
  NtdGetVerCtb v{};
  DWORD cnt = 0;
  EXPECT_TRUE(DeviceIoControl(n, M_NTD_CODE_GET_VERSION, &v, sizeof v, &v, sizeof v, &cnt, nullptr));
  EXPECT_EQ(v.version, 0x0203);
  CloseHandle(n);
  auto c = WireClient::connect(dir.path());
  ASSERT_TRUE(c);
  auto text = c->status();
  ASSERT_TRUE(text);
  int pid = 0;
  ASSERT_EQ(sscanf(text->c_str(), "kernel host pid %d", &pid), 1);
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  // The probe lasts up to 500 times 10 ms, about 5 seconds. A zombie still answers signal 0, so
  // the check after the loop also fails if the host is left as an unreaped child.
  for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(kill(pid, 0), 0);
}

}  // namespace
}  // namespace qelk
