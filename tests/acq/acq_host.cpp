// A private kernel host per test, reached by the kit of this process.
#include "acq_host.h"

#include <cstdlib>

namespace acqtest {

bool HostCard::startHost(const std::vector<std::string>& options) {
  host_ = std::make_unique<qeltest::KernelHost>(options);
  if (!host_->ready()) {
    ADD_FAILURE() << "the private kernel host did not start";
    return false;
  }
  for (const auto& [name, value] : host_->env()) setenv(name.c_str(), value.c_str(), 1);
  return true;
}

int HostCard::open(int irq) { return qelAcqOpen(kCard, kPort, irq, &acq_); }

void HostCard::TearDown() {
  qelAcqClose(acq_);
  acq_ = nullptr;
  host_.reset();
}

}  // namespace acqtest
