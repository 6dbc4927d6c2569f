// Devices served by the in-process test hook: bytes in and out, failures, sizes, threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "qelw32.h"
#include "qelw32_test.h"
#include "qelw32_wire.h"
#include "private_dir.h"
#include "scoped_env.h"

namespace {

// Runs the device open and control calls against a device served inside the test process. The
// fixture registers handler and onOpen with one Echo as their shared context: the control code a
// test sends picks the handler's behaviour, and the Echo fields show what the callbacks saw. The
// device has to be registered before it can be opened. The tests go from data transfer through
// argument checks, concurrent requests and open rules to a device that disappears under an open
// handle.
constexpr DWORD kEcho = 1;      // out = in
constexpr DWORD kFail = 2;      // fails with ERROR_NOT_SUPPORTED
constexpr DWORD kSilent = 3;    // fails without saying why
constexpr DWORD kCount = 4;     // out = the number of calls so far (4 bytes)
constexpr DWORD kOverrun = 5;   // claims more bytes than the buffer holds

// The counters are atomic because eight threads send requests at once in one test. The open fields
// can stay plain, as devices are opened only on the test's own thread.
struct Echo {
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  DWORD lastAccess = 0, lastDisposition = 0;
  bool refuseOpen = false;
};

BOOL handler(void* ctx, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
             DWORD* returned) {
  auto* e = static_cast<Echo*>(ctx);
  // fetch_add returns the value before the addition, so anything but 0 means another call was
  // still inside. The flag is never cleared, so one overlap in a whole run is enough to be seen.
  // Each case leaves the switch with break, not return, so that the decrement below always runs.
  if (e->inside.fetch_add(1) != 0) e->overlapped = true;
  // The local copy lets kCount report this call's own number even if another call raises the
  // counter meanwhile.
  int n = ++e->calls;
  BOOL ok = TRUE;
  switch (code) {
    case kEcho:
      if (inSize > outSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        ok = FALSE;
        break;
      }
      // memmove allows in and out to overlap, and the size check keeps null pointers away from it
      // when there is no input.
      if (inSize) std::memmove(out, in, inSize);
      *returned = inSize;
      break;
    case kFail: SetLastError(ERROR_NOT_SUPPORTED); ok = FALSE; break;
    // No error is set here, so the platform has to supply one; the tests expect ERROR_GEN_FAILURE.
    case kSilent: ok = FALSE; break;
    case kCount:
      std::memcpy(out, &n, sizeof n);
      *returned = sizeof n;
      break;
    // Reports success with an impossible count, such as 5 for a 4-byte buffer, which the caller
    // must see as a failure.
    case kOverrun: *returned = outSize + 1; break;
    default: ok = FALSE;
  }
  --e->inside;
  return ok;
}

// The arguments are recorded before the decision, so a refused open leaves its traces too.
BOOL onOpen(void* ctx, DWORD access, DWORD, DWORD disposition, DWORD) {
  auto* e = static_cast<Echo*>(ctx);
  e->lastAccess = access;
  e->lastDisposition = disposition;
  if (e->refuseOpen) SetLastError(ERROR_BUSY);
  return !e->refuseOpen;
}

class TestDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QelRegisterTestDevice("QELTDEV", handler, onOpen, &echo));
    dev = CreateFileA("\\\\.\\QELTDEV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(dev, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no handle to close.
    if (dev != INVALID_HANDLE_VALUE) CloseHandle(dev);
    // The result is not checked, because one test has already unregistered the device by now.
    QelUnregisterTestDevice("QELTDEV");
  }
  Echo echo;
  HANDLE dev = INVALID_HANDLE_VALUE;
  // As a member, the setting is in place before SetUp opens the device and lasts until TearDown
  // has finished.
  qeltest::ScopedEnv noHost{"QEL_KERNEL_AUTOSTART", "0"};
};

TEST_F(TestDevice, BytesInBytesOut) {
  EXPECT_EQ(echo.lastDisposition, static_cast<DWORD>(OPEN_EXISTING));
  char in[] = "hello";
  char out[16] = {};
  DWORD got = 99;
  ASSERT_TRUE(DeviceIoControl(dev, kEcho, in, sizeof in, out, sizeof out, &got, nullptr));
  // The count is 6, five letters and the terminator. Starting got at 99 makes a call that never
  // writes it fail here.
  EXPECT_EQ(got, sizeof in);
  EXPECT_STREQ(out, "hello");
  // One buffer as input and output at once.
  char block[8] = "abc";
  ASSERT_TRUE(DeviceIoControl(dev, kEcho, block, 4, block, sizeof block, &got, nullptr));
  EXPECT_STREQ(block, "abc");
  // No buffers at all, and no count wanted.
  EXPECT_TRUE(DeviceIoControl(dev, kEcho, nullptr, 0, nullptr, 0, nullptr, nullptr));
}

TEST_F(TestDevice, FailuresAndArguments) {
  char buf[8] = {};
  DWORD got = 0;
  // This only serves as a non-null pointer for the overlapped case, which must be refused.
  OVERLAPPED* ov = reinterpret_cast<OVERLAPPED*>(buf);
  struct Case {
    const char* what;
    HANDLE h;
    DWORD code;
    void* in;
    DWORD inSize;
    void* out;
    DWORD outSize;
    OVERLAPPED* ov;
    DWORD err;
  } const cases[] = {
      {"handler error", dev, kFail, nullptr, 0, nullptr, 0, nullptr, ERROR_NOT_SUPPORTED},
      {"silent handler", dev, kSilent, nullptr, 0, nullptr, 0, nullptr, ERROR_GEN_FAILURE},
      {"handler overrun", dev, kOverrun, nullptr, 0, buf, 4, nullptr, ERROR_GEN_FAILURE},
      {"overlapped", dev, kEcho, nullptr, 0, nullptr, 0, ov, ERROR_INVALID_PARAMETER},
      {"input too large", dev, kEcho, buf, QELW_MAX_DATA + 1, buf, 4, nullptr, ERROR_INVALID_PARAMETER},
      {"output too large", dev, kEcho, buf, 4, buf, QELW_MAX_DATA + 1, nullptr, ERROR_INVALID_PARAMETER},
      {"null input", dev, kEcho, nullptr, 4, buf, 4, nullptr, ERROR_INVALID_PARAMETER},
      {"null output", dev, kEcho, buf, 4, nullptr, 4, nullptr, ERROR_INVALID_PARAMETER},
      {"bad handle", nullptr, kEcho, nullptr, 0, nullptr, 0, nullptr, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    // The preset 77 shows that a failed call writes 0 to the count; an untouched variable would
    // fail the check below. Clearing the last error does the same for the error code.
    got = 77;
    EXPECT_FALSE(DeviceIoControl(c.h, c.code, c.in, c.inSize, c.out, c.outSize, &got, c.ov)) << c.what;
    EXPECT_EQ(GetLastError(), c.err) << c.what;
    EXPECT_EQ(got, 0u) << c.what;
  }
  // The largest sizes allowed go through.
  std::vector<char> big(QELW_MAX_DATA, 'x'), back(QELW_MAX_DATA);
  // Exactly QELW_MAX_DATA passes in both directions, while the table above has one byte more
  // refused, so the two pin the limit from both sides.
  EXPECT_TRUE(DeviceIoControl(dev, kEcho, big.data(), QELW_MAX_DATA, back.data(), QELW_MAX_DATA, &got, nullptr));
  EXPECT_EQ(got, QELW_MAX_DATA);
  EXPECT_EQ(back, big);
}

TEST_F(TestDevice, OneRequestAtATimeOnOneHandle) {
  constexpr int kThreads = 8, kRounds = 200;
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        int n = 0;
        DWORD got = 0;
        if (!DeviceIoControl(dev, kCount, nullptr, 0, &n, sizeof n, &got, nullptr) || got != sizeof n)
          ++failures;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures, 0);
  // 8 threads with 200 rounds make 1600 calls, so no request was dropped or delivered twice.
  EXPECT_EQ(echo.calls, kThreads * kRounds);
  // The handler takes no lock of its own, so the serialising has to come from the platform.
  EXPECT_FALSE(echo.overlapped);
}

TEST_F(TestDevice, OpenRules) {
  // Names compare case-insensitively; the open hook sees the arguments and may refuse.
  HANDLE h = CreateFileA("\\\\.\\qeltdev", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(echo.lastAccess, GENERIC_READ);
  EXPECT_EQ(echo.lastDisposition, static_cast<DWORD>(OPEN_ALWAYS));
  EXPECT_TRUE(CloseHandle(h));
  // A closed handle is no longer valid, so the second close must report failure.
  EXPECT_FALSE(CloseHandle(h));
  echo.refuseOpen = true;
  SetLastError(0);
  EXPECT_EQ(CreateFileA("\\\\.\\QELTDEV", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  // The name is still taken by the fixture, and a different open hook does not make it a new
  // device.
  EXPECT_FALSE(QelRegisterTestDevice("QELTDEV", handler, nullptr, &echo));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(QelRegisterTestDevice("X", nullptr, nullptr, nullptr));
}

TEST_F(TestDevice, BadNames) {
  // These sit on either side of the limit: QELW_MAX_NAME - 1 characters are looked up and not
  // found, and one more is rejected as a name.
  std::string longest(QELW_MAX_NAME - 1, 'N'), tooLong(QELW_MAX_NAME, 'N');
  struct Case {
    std::string path;
    DWORD err;
  } const cases[] = {
      {"QELTDEV", ERROR_FILE_NOT_FOUND},        // not a device path
      {"\\\\.\\", ERROR_INVALID_NAME},
      {"\\\\.\\" + tooLong, ERROR_INVALID_NAME},
      {"\\\\.\\" + longest, ERROR_FILE_NOT_FOUND},  // accepted, but nobody serves it
  };
  qeltest::PrivateDir dir;
  // Declared after dir, so the setting is restored before dir is destroyed.
  qeltest::ScopedEnv kdir("QEL_KERNEL_DIR", dir.path());
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateFileA(c.path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.err) << c.path;
  }
  EXPECT_EQ(CreateFileA(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(TestDevice, UnregisteredDeviceFailsItsOpenHandles) {
  // The handle from SetUp stays open here; its requests then fail with ERROR_FILE_NOT_FOUND, not
  // as a bad handle.
  ASSERT_TRUE(QelUnregisterTestDevice("QELTDEV"));
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(dev, kEcho, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(QelUnregisterTestDevice("QELTDEV"));
}

}  // namespace
