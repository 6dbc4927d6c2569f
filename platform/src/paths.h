// paths.h - where the running program lives and the compiled-in install directories.
#ifndef QELW_PATHS_H
#define QELW_PATHS_H

#include <string>

namespace qelw {

// Directory of the running executable (from /proc/self/exe); empty when unknown.
std::string executableDir();

// Value of an environment variable, or empty when unset.
std::string envString(const char* name);

// True for an existing regular file that this process may execute.
bool isExecutableFile(const std::string& path);

// True for an existing regular file.
bool isRegularFile(const std::string& path);

}  // namespace qelw

#endif
