// Test entry: a private, empty kernel-host directory with auto-start off, so no test ever
// reaches or starts a host by accident; tests that want a host start their own.
#include <gtest/gtest.h>

#include "private_dir.h"
#include "scoped_env.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const qeltest::PrivateDir dir;
  if (dir.path().empty()) return 2;
  const qeltest::ScopedEnv kernelDir("QEL_KERNEL_DIR", dir.path());
  const qeltest::ScopedEnv autostart("QEL_KERNEL_AUTOSTART", "0");
  const qeltest::ScopedEnv family("QEL_WINDOWS_FAMILY", std::nullopt);
  return RUN_ALL_TESTS();
}
