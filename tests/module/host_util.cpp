#include "host_util.h"

#include <spawn.h>
#include <sys/wait.h>

#include "host_launcher.h"
#include "mNtdComd.h"

extern char** environ;

namespace kqtest {

namespace {

int run(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int runProgram(const std::string& name, const std::vector<std::string>& args) {
  return run(qeltest::programPath(name), args);
}

int runHelper(const std::string& name, const std::vector<std::string>& args) {
  return run(qeltest::helperPath(name), args);
}

std::vector<ListedResource> listResources(int type) {
  std::vector<ListedResource> out;
  NtdInfo ch{};
  // An empty list can therefore mean a failed connection as well as no entries.
  if (mInitNtdComd(&ch) != M_OK) return out;
  for (int index = 0;; ++index) {
    int id = 0, data = 0, size = 0;
    if (mNtdComdGetListResource(&ch, type, index, &id, &data, &size) < 0) break;
    out.push_back({data, size});
  }
  (void)mEndNtd(&ch);
  return out;
}

}  // namespace kqtest
