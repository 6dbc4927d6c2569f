// acq_host.h - a private kernel host for the acquisition tests, found through QEL_KERNEL_DIR
// by the kit in this process, and the ramp the host can put on a channel.
#ifndef QEL_TESTS_ACQ_ACQ_HOST_H
#define QEL_TESTS_ACQ_ACQ_HOST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_launcher.h"
#include "qelacq.h"

namespace acqtest {

inline constexpr uint32_t kPort = 0x300;
inline constexpr int kCard = 1;
inline constexpr uint16_t kRampStep = 8;  // one converter step per conversion

// Starts a host with the given options for this process's kit; the handle opened on it.
class HostCard : public ::testing::Test {
 protected:
  // Starts the host; false (with a failure recorded) when it did not come up.
  bool startHost(const std::vector<std::string>& options);
  // Opens card 1 at 0x300; the status.
  int open(int irq = 0);
  void TearDown() override;

  std::unique_ptr<qeltest::HostLauncher> host_;
  QelAcq* acq_ = nullptr;
};

// Conversions of a ramp channel since the host started, from its code.
inline uint32_t rampIndex(uint16_t code) { return code / kRampStep; }

}  // namespace acqtest

#endif
