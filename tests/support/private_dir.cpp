// A temporary directory of the test's own.
#include "private_dir.h"

#include <stdlib.h>

#include <filesystem>

namespace qeltest {

PrivateDir::PrivateDir() {
  // mkdtemp makes the directory with mode 0700.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

PrivateDir::~PrivateDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace qeltest
