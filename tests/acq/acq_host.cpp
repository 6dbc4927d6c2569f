// A private kernel host per test, reached by the kit of this process.
#include "acq_host.h"

namespace acqtest {

bool HostCard::startHost(const std::vector<std::string>& options) {
  host_ = std::make_unique<qeltest::HostLauncher>(options, qeltest::HostSettings{.exportEnv = true});
  if (!host_->ready()) {
    ADD_FAILURE() << "the private kernel host did not start: " << host_->error();
    return false;
  }
  return true;
}

int HostCard::open(int irq) { return qelAcqOpen(kCard, kPort, irq, &acq_); }

void HostCard::TearDown() {
  qelAcqClose(acq_);
  acq_ = nullptr;
  host_.reset();
}

}  // namespace acqtest
