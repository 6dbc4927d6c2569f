// private_dir.h - a temporary directory only its owner may enter (mode 0700), removed with
// everything in it when the owner goes.
#ifndef QEL_TEST_PRIVATE_DIR_H
#define QEL_TEST_PRIVATE_DIR_H

#include <string>

namespace qeltest {

class PrivateDir {
 public:
  // Made under the system's temporary directory; path() is empty when that failed.
  PrivateDir();
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qeltest

#endif
