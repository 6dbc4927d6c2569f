// Devices over the host socket, against a scripted fake host: the open, requests and replies,
// the needs-handles retry with real fds, malformed replies and a host that dies.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_host.h"
#include "qelw32.h"
#include "qelw32_wire.h"
#include "private_dir.h"
#include "scoped_env.h"

namespace {

// Tests the client side of the device protocol by scripting the host's answers. The fixture starts
// a fake host in a private directory; start runs a raw session, while serve accepts the open,
// records each request in seen and lets a handler answer it. The test thread calls CreateFileA and
// DeviceIoControl, then compares the results and last errors with what the host saw. Because the
// host runs on its own thread and a session ends when the client goes, a test closes its device
// handle before the host is stopped.
constexpr DWORD kCode = 0xC7252004u;
const char kDevice[] = "\\\\.\\QDEV";

// What the fake host saw, read by the test thread (the socket is no synchronisation to TSan).
struct Seen {
  std::mutex lock;
  QelwOpen open{};
  std::vector<QelwRequest> requests;
  std::vector<std::vector<std::byte>> payloads;
  std::vector<size_t> fdCounts;
  // The three vectors grow together under the lock, so the same index in each refers to the same
  // request.
  void add(const qelt::Packet& p) {
    std::lock_guard<std::mutex> g(lock);
    requests.push_back(p.as<QelwRequest>());
    // The payload is whatever follows the request header; the min keeps the start inside a packet
    // shorter than the header, which then gives an empty payload.
    payloads.emplace_back(p.bytes.begin() + std::min(p.bytes.size(), sizeof(QelwRequest)), p.bytes.end());
    fdCounts.push_back(p.fds.size());
  }
};

class FakeHostTest : public ::testing::Test {
 protected:
  void start(qelt::FakeHost::Session s) {
    host = std::make_unique<qelt::FakeHost>(dir.path(), std::move(s));
    // A failed assertion leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(host->listening());
  }
  // Accepts the open, then hands every request to fn until the client goes.
  void serve(std::function<void(qelt::FakeConn&, const qelt::Packet&)> fn) {
    // fn is copied into the session because the host thread goes on calling it after serve has
    // returned.
    start([this, fn](qelt::FakeConn& c) {
      qelt::Packet open = c.receive();
      {
        std::lock_guard<std::mutex> g(seen.lock);
        seen.open = open.as<QelwOpen>();
      }
      // The open is recorded before this reply, so once CreateFileA has returned, seen.open is
      // complete.
      c.reply(0);
      for (;;) {
        qelt::Packet p = c.receive();
        if (p.bytes.empty()) return;
        seen.add(p);
        fn(c, p);
        // The descriptors live until the handler returns: it may write to them but must not keep
        // them.
        for (int fd : p.fds) close(fd);
      }
    });
  }
  HANDLE open() { return CreateFileA(kDevice, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr); }
  void TearDown() override {
    // seen is declared after host and so destroyed before it; stopping here joins the thread while
    // the members it writes to still exist.
    if (host) host->stop();
  }

  qeltest::PrivateDir dir;
  qeltest::ScopedEnv kdir{"QEL_KERNEL_DIR", dir.path()};
  // With auto-start off, an open that does not reach the fake host fails instead of starting a
  // real one.
  qeltest::ScopedEnv noStart{"QEL_KERNEL_AUTOSTART", "0"};
  std::unique_ptr<qelt::FakeHost> host;
  Seen seen;
};

TEST_F(FakeHostTest, OpenSendsTheNameAndArguments) {
  serve([](qelt::FakeConn&, const qelt::Packet&) {});
  HANDLE h = CreateFileA(kDevice, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(CloseHandle(h));
  std::lock_guard<std::mutex> g(seen.lock);
  EXPECT_EQ(seen.open.magic, QELW_MAGIC);
  EXPECT_EQ(seen.open.version, QELW_VERSION);
  EXPECT_EQ(seen.open.kind, QELW_MSG_OPEN);
  EXPECT_STREQ(seen.open.name, "QDEV");
  EXPECT_EQ(seen.open.access, GENERIC_READ);
  EXPECT_EQ(seen.open.share, FILE_SHARE_READ);
  EXPECT_EQ(seen.open.disposition, static_cast<uint32_t>(OPEN_ALWAYS));
  EXPECT_EQ(seen.open.flags, FILE_FLAG_DELETE_ON_CLOSE);
}

TEST_F(FakeHostTest, RefusedOpenGivesTheHostsError) {
  // The session answers the open itself, as serve would accept it, and returning closes the
  // connection.
  start([](qelt::FakeConn& c) {
    c.receive();
    c.reply(ERROR_FILE_NOT_FOUND);
  });
  SetLastError(0);
  EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FakeHostTest, RequestBytesInAndOut) {
  serve([](qelt::FakeConn& c, const qelt::Packet& p) {
    auto req = p.as<QelwRequest>();
    std::vector<std::byte> out(p.bytes.begin() + sizeof req, p.bytes.end());
    // Inverting the bytes proves that they went both ways: 1 comes back as 0xFE and 3 as 0xFC.
    for (auto& b : out) b = ~b;
    // A reply may be shorter than the buffer: 3 bytes for a buffer of 8 leave got at 3.
    out.resize(std::min<size_t>(out.size(), req.outLen));
    c.reply(0, out.data(), static_cast<uint32_t>(out.size()));
  });
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  uint8_t in[3] = {1, 2, 3}, out[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(h, kCode, in, sizeof in, out, sizeof out, &got, nullptr)) << GetLastError();
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(out[0], 0xFE);
  EXPECT_EQ(out[2], 0xFC);
  // No input and an output buffer: its content travels (outInit).
  uint8_t block[4] = {9, 8, 7, 6};
  ASSERT_TRUE(DeviceIoControl(h, 5, nullptr, 0, block, sizeof block, &got, nullptr));
  EXPECT_EQ(block[0], 0xF6);
  CloseHandle(h);
  std::lock_guard<std::mutex> g(seen.lock);
  ASSERT_EQ(seen.requests.size(), 2u);
  EXPECT_EQ(seen.requests[0].code, kCode);
  EXPECT_EQ(seen.requests[0].inLen, 3u);
  EXPECT_EQ(seen.requests[0].outLen, 8u);
  // With input present the output buffer's old content is not sent, so the payload is just the 3
  // input bytes.
  EXPECT_EQ(seen.requests[0].outInit, 0u);
  EXPECT_EQ(seen.payloads[0].size(), 3u);
  EXPECT_EQ(seen.requests[1].inLen, 0u);
  // Without input, the 4 bytes of the output buffer are sent and counted in outInit, while inLen
  // stays 0.
  EXPECT_EQ(seen.requests[1].outInit, 4u);
  ASSERT_EQ(seen.payloads[1].size(), 4u);
  EXPECT_EQ(seen.payloads[1][0], std::byte{9});
}

TEST_F(FakeHostTest, ReplyErrorBecomesTheLastError) {
  serve([](qelt::FakeConn& c, const qelt::Packet&) { c.reply(ERROR_BUSY); });
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, kCode, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  CloseHandle(h);
}

// The host asks for the event named in the block and signals the fd it receives.
TEST_F(FakeHostTest, NeedsHandlesPassesAnEventfdTheHostCanSignal) {
  serve([](qelt::FakeConn& c, const qelt::Packet& p) {
    auto req = p.as<QelwRequest>();
    uint32_t named = 0;
    std::memcpy(&named, p.bytes.data() + sizeof req, sizeof named);
    // The first request carries no handles, so the value found at the start of the payload is sent
    // back as the one needed; the client's repeat then reaches the checks below.
    if (req.handleCnt == 0) return c.reply(QELW_NEED_HANDLES, nullptr, 0, {named});
    if (req.handleCnt != 1 || req.handles[0] != named || p.fds.size() != 1) return c.reply(ERROR_GEN_FAILURE);
    // An eventfd takes writes of 8-byte integers, hence the 64-bit one.
    uint64_t one = 1;
    if (write(p.fds[0], &one, sizeof one) != sizeof one) return c.reply(ERROR_GEN_FAILURE);
    c.reply(0);
  });
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint32_t block = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ev));
  // The event is seen unset first, so the later success can only come from the host's write.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(DeviceIoControl(h, kCode, &block, sizeof block, &block, sizeof block, nullptr, nullptr))
      << GetLastError();
  EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
  {
    std::lock_guard<std::mutex> g(seen.lock);
    ASSERT_EQ(seen.requests.size(), 2u);  // the same request again, now with the fd
    EXPECT_EQ(seen.payloads[0], seen.payloads[1]);
    // The first request carries no descriptor and the repeat carries one.
    EXPECT_EQ(seen.fdCounts, (std::vector<size_t>{0, 1}));
  }
  CloseHandle(h);
  CloseHandle(ev);
}

TEST_F(FakeHostTest, NeedsHandlesAcceptsVxdValuesOnThe95Family) {
  qeltest::ScopedEnv fam("QEL_WINDOWS_FAMILY", "95");
  serve([](qelt::FakeConn& c, const qelt::Packet& p) {
    auto req = p.as<QelwRequest>();
    uint32_t named = 0;
    std::memcpy(&named, p.bytes.data() + sizeof req, sizeof named);
    if (req.handleCnt == 0) return c.reply(QELW_NEED_HANDLES, nullptr, 0, {named});
    uint64_t one = 1;
    if (p.fds.size() != 1 || write(p.fds[0], &one, sizeof one) != sizeof one) return c.reply(ERROR_GEN_FAILURE);
    c.reply(0);
  });
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto openVxd = reinterpret_cast<DWORD (*)(HANDLE)>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), "OpenVxDHandle")));
  ASSERT_NE(openVxd, nullptr);
  DWORD vxd = openVxd(ev);
  ASSERT_NE(vxd, 0u);
  // Asking twice for the same event gives the same value, and a null handle gives 0.
  EXPECT_EQ(openVxd(ev), vxd);
  EXPECT_EQ(openVxd(nullptr), 0u);
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The value goes in the output buffer with no input, yet still arrives right behind the request
  // header, where the handler reads it.
  ASSERT_TRUE(DeviceIoControl(h, 1, nullptr, 0, &vxd, sizeof vxd, nullptr, nullptr)) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
  CloseHandle(h);
  CloseHandle(ev);
}

TEST_F(FakeHostTest, NeedsHandlesFailures) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  uint32_t evValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ev));
  struct Case {
    const char* what;
    std::vector<uint32_t> need;  // asked for on the first request
    bool askAgain;               // and on the retry too
    DWORD err;
  };
  std::vector<Case> cases = {
      {"not a handle", {0x7FFFFFF0u}, false, ERROR_INVALID_HANDLE},
      {"an event and a non-event", {evValue, 0x7FFFFFF0u}, false, ERROR_INVALID_HANDLE},
      {"no handles named", {}, false, ERROR_GEN_FAILURE},
      {"too many named", {evValue, evValue, evValue, evValue, evValue}, false, ERROR_GEN_FAILURE},
      {"asks twice", {evValue}, true, ERROR_GEN_FAILURE},
  };
  // One connection serves all the cases; index tells the host thread which applies and is atomic
  // because the test thread changes it.
  std::atomic<size_t> index{0};
  serve([&](qelt::FakeConn& c, const qelt::Packet& p) {
    const Case& k = cases[index];
    auto req = p.as<QelwRequest>();
    // A retry is answered with success unless the case asks again, so a client that let a bad
    // value through would succeed and fail the test.
    if (req.handleCnt == 0 || k.askAgain) return c.reply(QELW_NEED_HANDLES, nullptr, 0, k.need);
    c.reply(0);
  });
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A device handle is no event either.
  cases.push_back({"a device handle", {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h))}, false,
                   ERROR_INVALID_HANDLE});
  for (size_t i = 0; i < cases.size(); ++i) {
    index = i;
    SetLastError(0);
    // The next case uses the same connection, so a refused exchange must leave it usable.
    EXPECT_FALSE(DeviceIoControl(h, kCode, nullptr, 0, nullptr, 0, nullptr, nullptr)) << cases[i].what;
    EXPECT_EQ(GetLastError(), cases[i].err) << cases[i].what;
  }
  CloseHandle(h);
  CloseHandle(ev);
}

TEST_F(FakeHostTest, MalformedRepliesFailTheCall) {
  struct Case {
    const char* what;
    std::function<void(qelt::FakeConn&)> answer;
  };
  // The error field stays 0, so a failure has to come from the client's own checks and not from an
  // error the host reports.
  auto header = [](uint32_t magic, uint32_t outLen) {
    QelwReply r{};
    r.magic = magic;
    r.outLen = outLen;
    return r;
  };
  // Measured against the 8-byte buffer below: 9 bytes are too many; a header claims 4 bytes but
  // none follow; the magic is 0x1234; and the last packet is just the magic, shorter than a
  // header.
  const std::vector<Case> cases = {
      {"more than the buffer", [&](qelt::FakeConn& c) { std::vector<std::byte> o(9); c.reply(0, o.data(), 9); }},
      {"length not the packet's", [&](qelt::FakeConn& c) { auto r = header(QELW_MAGIC, 4); c.sendRaw(&r, sizeof r); }},
      {"bad magic", [&](qelt::FakeConn& c) { auto r = header(0x1234, 0); c.sendRaw(&r, sizeof r); }},
      {"short packet", [&](qelt::FakeConn& c) { uint32_t m = QELW_MAGIC; c.sendRaw(&m, sizeof m); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    serve([&](qelt::FakeConn& c, const qelt::Packet&) { k.answer(c); });
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t out[8];
    // Starting at 5 makes the later 0 show that the failed call wrote the count.
    DWORD got = 5;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, kCode, nullptr, 0, out, sizeof out, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(got, 0u);
    CloseHandle(h);
    // The next round builds its host before the old one is destroyed, and its bind would fail
    // while the old socket file exists, so the old host must be stopped first.
    host->stop();
  }
}

TEST_F(FakeHostTest, HostDyingMidRequestIsAnErrorNotAHang) {
  start([](qelt::FakeConn& c) {
    c.receive();
    c.reply(0);
    c.receive();  // takes the request and dies without answering
  });
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, kCode, nullptr, 0, nullptr, 0, nullptr, nullptr));
  // The session's return closes the connection, which ends the wait for a reply.
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  // Later requests on the dead connection fail the same way (and raise no SIGPIPE).
  EXPECT_FALSE(DeviceIoControl(h, kCode, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(h);
}

TEST_F(FakeHostTest, HostGoneBeforeTheRequestRaisesNoSigpipe) {
  start([](qelt::FakeConn& c) {
    c.receive();
    c.reply(0);
  });
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // stop joins the host thread, so its end of the connection is surely closed before the first
  // request is sent.
  host->stop();
  uint8_t in[4] = {};
  // The second round checks that a handle whose connection has already failed gives the same error
  // again.
  for (int i = 0; i < 2; ++i) {
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, kCode, in, sizeof in, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  }
  CloseHandle(h);
}

TEST_F(FakeHostTest, ThreadsOnOneHandleGetTheirOwnReplies) {
  // The handler echoes the payload, so each caller can tell its own reply by its content.
  serve([](qelt::FakeConn& c, const qelt::Packet& p) {
    c.reply(0, p.bytes.data() + sizeof(QelwRequest), static_cast<uint32_t>(p.bytes.size() - sizeof(QelwRequest)));
  });
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  constexpr uint32_t kThreads = 6, kRounds = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (uint32_t t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (uint32_t i = 0; i < kRounds; ++i) {
        // The values are unique because i stays below 1000: thread 2 in round 7 sends 2007, and a
        // reply handed to the wrong thread shows up as out differing from in.
        uint32_t in = t * 1000 + i, out = 0;
        DWORD got = 0;
        if (!DeviceIoControl(h, kCode, &in, sizeof in, &out, sizeof out, &got, nullptr) || out != in ||
            got != sizeof out)
          ++failures;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures, 0);
  CloseHandle(h);
}

}  // namespace
