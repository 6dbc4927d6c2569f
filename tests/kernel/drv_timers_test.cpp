// Timers of the command drivers on both command sets: a periodic timer signals its event and
// counts, stops, resets and closes; a timer belongs to the connection that made it; the event
// handed over must be an event.
#include "kernel_test_util.h"
#include "qelw32.h"

namespace qelk {
namespace {

using test::InProcessHost;

// Each test drives a host of its own through control requests, and the block sent out comes back
// holding the answer. A create request takes id 0 and returns the new id, which the later start,
// status, stop, reset and close requests must carry. An event descriptor travels beside the block,
// paired with the handle number the block names, so the two numbers must match.
TEST(Timers, TimerSignalsItsEvent) {
  InProcessHost h;
  for (bool vxd : {false, true}) {
    SCOPED_TRACE(vxd ? "Windows 95 command set" : "NT command set");
    WireClient c = h.open(vxd ? M_VXD_COMD_DEVICE : M_NTD_COMD_DEVICE);
    test::EventFd ev;
    constexpr uint32_t kHandle = 0x44;
    // A Windows 95 code is the command index itself.
    auto code = [vxd](uint32_t idx) { return vxd ? idx : M_NTD_CTL_CODE(idx); };
    int32_t id = 0;
    if (vxd) {
      ComdVxdTimerCtb t{0, kTimerPeriodic, 10, 0, 0, 0, kHandle, 0};
      ASSERT_EQ(c.ctl(code(M_VXD_CODE_CREATE_TIMER), t, true, ev.as(kHandle)), 0u);
      id = t.id;
    } else {
      ComdNtdTimerCtb t{0, kTimerPeriodic, 10, 0, 0, 0, kHandle};
      ASSERT_EQ(c.ctl(code(M_VXD_CODE_CREATE_TIMER), t, false, ev.as(kHandle)), 0u);
      id = t.id;
    }
    ASSERT_NE(id, 0);
    ComdNtdTimerCtb t{id, 0, 0, 0, 0, 0, 0};
    ComdVxdTimerCtb tv{id, 0, 0, 0, 0, 0, 0, 0};
    // The reply lands in the block that was sent, so the checks below read count and status from
    // tv or t right after the call.
    auto simple = [&](uint32_t idx) { return vxd ? c.ctl(code(idx), tv, true) : c.ctl(code(idx), t); };
    ASSERT_EQ(simple(M_VXD_CODE_START_TIMER), 0u);
    EXPECT_TRUE(test::waitEvent(ev.get(), test::kEventWaitMs));
    EXPECT_TRUE(test::waitEvent(ev.get(), test::kEventWaitMs));
    ASSERT_EQ(simple(M_VXD_CODE_GET_STATUS_TIMER), 0u);
    // The count is a lower bound because the timer keeps running between the second wait and this
    // request.
    EXPECT_GE(vxd ? tv.count : t.count, 2u);
    EXPECT_TRUE((vxd ? tv.status : t.status) & kTimerStsRunning);
    ASSERT_EQ(simple(M_VXD_CODE_STOP_TIMER), 0u);
    // Stopping comes first: a timer still running could count again before the status request and
    // spoil the zero.
    ASSERT_EQ(simple(M_VXD_CODE_RESET_STATUS_TIMER), 0u);
    ASSERT_EQ(simple(M_VXD_CODE_GET_STATUS_TIMER), 0u);
    EXPECT_EQ(vxd ? tv.count : t.count, 0u);
    ASSERT_EQ(simple(M_VXD_CODE_CLOSE_TIMER), 0u);
    EXPECT_EQ(simple(M_VXD_CODE_START_TIMER), ERROR_INVALID_HANDLE);
  }
}

TEST(Timers, ObjectsOfOneConnectionAreInvisibleToAnother) {
  InProcessHost h;
  WireClient a = h.open(M_NTD_COMD_DEVICE);
  WireClient b = h.open(M_NTD_COMD_DEVICE);
  ComdNtdTimerCtb t{0, kTimerOneShot, 100, 0, 0, 0, 0};
  ASSERT_EQ(a.ctl(M_NTD_CODE_CREATE_TIMER, t), 0u);
  ComdNtdTimerCtb other{t.id, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(b.ctl(M_NTD_CODE_CLOSE_TIMER, other), ERROR_INVALID_HANDLE);
  // The owner's close still works, so b's refused attempt left the timer alone.
  EXPECT_EQ(a.ctl(M_NTD_CODE_CLOSE_TIMER, other), 0u);
}

TEST(Timers, FdThatIsNotAnEventIsRefused) {
  InProcessHost h;
  WireClient c = h.open(M_NTD_COMD_DEVICE);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ComdNtdTimerCtb t{0, kTimerOneShot, 10, 0, 0, 0, 7};
  EXPECT_EQ(c.ctl(M_NTD_CODE_CREATE_TIMER, t, false, {{7, pipeFds[1]}}), ERROR_INVALID_HANDLE);
  // Same handle number but no descriptor, which gets its own error, distinct from that for a wrong
  // kind of descriptor.
  ComdNtdTimerCtb noFd{0, kTimerOneShot, 10, 0, 0, 0, 7};
  EXPECT_EQ(c.ctl(M_NTD_CODE_CREATE_TIMER, noFd), QELW_NEED_HANDLES);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace qelk
