// host_util.h - what the card-module tests against a host need beside the launcher: another
// program of the build run to its end, and the command driver's registry as listed.
#pragma once

#include <string>
#include <vector>

namespace kqtest {

// Runs a program the kit installs (from the build's bin/) with arguments; its exit status,
// or -1.
int runProgram(const std::string& name, const std::vector<std::string>& args);
// The same for a helper program of the tests, built beside the running test.
int runHelper(const std::string& name, const std::vector<std::string>& args);

// Entries of one resource type in the command driver's registry: {data, size} each.
struct ListedResource {
  int data;
  int size;
};
std::vector<ListedResource> listResources(int type);

}  // namespace kqtest
