// Test entry: a private, empty kernel-host directory with auto-start off, so no test ever
// reaches or starts a host by accident; tests that want a host start their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string dir = (std::filesystem::temp_directory_path() / "chan-test-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 2;
  setenv("QEL_KERNEL_DIR", dir.c_str(), 1);
  setenv("QEL_KERNEL_AUTOSTART", "0", 1);
  unsetenv("QEL_WINDOWS_FAMILY");
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
