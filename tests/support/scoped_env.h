// scoped_env.h - an environment variable set (or unset) for a scope and restored after it.
#ifndef QEL_TEST_SCOPED_ENV_H
#define QEL_TEST_SCOPED_ENV_H

#include <stdlib.h>

#include <optional>
#include <string>

namespace qeltest {

class ScopedEnv {
 public:
  // nullopt unsets the variable for the scope.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qeltest

#endif
