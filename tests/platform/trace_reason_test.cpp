// The QEL_DEBUG setting's words, and the failure-reason calls' buffer handling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "failure_reason.h"
#include "qelw32.h"
#include "scoped_env.h"
#include "trace.h"

namespace {

// Checks the parser that turns a comma-separated setting into trace bits, and the stored failure
// reason with its running count. The parser is driven by a table of setting texts and expected
// masks, where unknown words add no bits. The reason tests note or clear a text and read it back
// through QelGetFailureReason, which returns the full length of the text even when the buffer
// holds less.
struct TraceCase {
  const char* value;
  uint32_t bits;
};

TEST(Trace, SettingWords) {
  const uint32_t every = qelw::kTraceLoader | qelw::kTraceDevice | qelw::kTraceHost;
  const TraceCase cases[] = {
      {"", 0},
      {"loader", qelw::kTraceLoader},
      {"device", qelw::kTraceDevice},
      {"host", qelw::kTraceHost},
      {"loader,host", qelw::kTraceLoader | qelw::kTraceHost},
      {"all", every},
      {"loader,device,host", every},
      {"Loader", 0},  // words are exact
      {"loader,,nonsense", qelw::kTraceLoader},
      {"loaderx", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(qelw::parseTraceSetting(c.value), c.bits);
  }
  EXPECT_EQ(qelw::parseTraceSetting(nullptr), 0u);
}

TEST(FailureReason, CopiesCutAndTerminated) {
  qeltest::ScopedEnv dir("QEL_KERNEL_DIR", std::string("/nonexistent-qel-dir/x"));
  QelClearFailureReason();
  qelw::noteFailure("0123456789");
  char buf[6];
  std::memset(buf, 'X', sizeof buf);
  // Six bytes take five characters and the terminator, yet the result is 10, so a caller can tell
  // that the text was cut. The fill with X ensures that the terminator comes from the call.
  EXPECT_EQ(QelGetFailureReason(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "01234");
  // A null buffer of size 0 just asks for the length.
  EXPECT_EQ(QelGetFailureReason(nullptr, 0), 10u);
  char whole[32];
  EXPECT_EQ(QelGetFailureReason(whole, sizeof whole), 10u);
  EXPECT_STREQ(whole, "0123456789");
}

TEST(FailureReason, ClearedReasonIsGone) {
  qeltest::ScopedEnv dir("QEL_KERNEL_DIR", std::string("/nonexistent-qel-dir/x"));
  qelw::noteFailure("old");
  QelClearFailureReason();
  char buf[128] = "untouched";
  // Nothing is left to say, twice.
  EXPECT_EQ(QelGetFailureReason(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(QelGetFailureReason(buf, sizeof buf), 0u);
}

TEST(FailureReason, CountGrowsWithEachNote) {
  // The count is compared with an earlier reading because other tests in the same program note
  // failures too.
  const uint64_t before = qelw::failureCount();
  qelw::noteFailure("a");
  qelw::noteFailure("b");
  EXPECT_EQ(qelw::failureCount(), before + 2);
}

}  // namespace
