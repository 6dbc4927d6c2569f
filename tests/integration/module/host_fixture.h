// A private kernel host for the card-module tests: qel-kernel started as a child in a fresh
// directory (QEL_KERNEL_DIR), never auto-started, stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kqtest {

class KernelHost {
 public:
  // Starts the host with these extra options (for example {"--card", "0x300"}).
  bool start(const std::vector<std::string>& options = {});
  void stop();
  ~KernelHost() { stop(); }
  // The text "qel-kernel status" prints for this host.
  std::string status() const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// Directory of the running test executable (build/bin).
std::string binDir();

// Runs a program of build/bin with arguments; its exit status, or -1.
int runProgram(const std::string& name, const std::vector<std::string>& args);

// Entries of one resource type in the command driver's registry: {data, size} each.
struct ListedResource {
  int data;
  int size;
};
std::vector<ListedResource> listResources(int type);

}  // namespace kqtest
