// lib_test_util.h - what the client-library tests share beyond the fake device.
#ifndef QEL_TEST_LIB_TEST_UTIL_H
#define QEL_TEST_LIB_TEST_UTIL_H

#include <optional>
#include <string>

#include "fake_device.h"
#include "scoped_env.h"

namespace qeltest {

// The platform family the kit sees, for a scope (null: the default).
class FamilyScope {
 public:
  explicit FamilyScope(const char* family)
      : env_("QEL_WINDOWS_FAMILY", family ? std::optional<std::string>(family) : std::nullopt) {}

 private:
  ScopedEnv env_;
};

// The handle value the next new handle would get: the handle table hands the last freed slot
// out first, so after a failed open this equals the value before it exactly when nothing leaked.
inline HANDLE nextHandle() {
  HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(h);
  return h;
}

}  // namespace qeltest

#endif
