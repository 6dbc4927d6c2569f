// module_name.h - how a module name becomes a file name and a key to compare by.
#ifndef QELW_MODULE_NAME_H
#define QELW_MODULE_NAME_H

#include <string>
#include <string_view>
#include <vector>

namespace qelw {

// "NAME.DLL" (any case) -> "name.so"; anything else unchanged.
std::string moduleFileName(std::string_view name);

// True when name names a path ('/' in it): loaded as given, never searched.
bool isModulePath(std::string_view name);

// The key modules compare by: the lower-cased last component of the mapped file name.
std::string moduleKey(std::string_view name);

// The places a file name (no path) is looked for, in order: the directories of QEL_MODULE_PATH,
// beside the executable, ../lib/qel beside it, qel/ beside the platform library, the install
// directory.  The system's own search comes after these.
std::vector<std::string> moduleSearchDirs();

// A colon-separated list of directories; empty entries are dropped.
std::vector<std::string> splitSearchPath(std::string_view value);

// The directory the platform library was loaded from; empty when unknown.
std::string platformLibraryDir();

}  // namespace qelw

#endif
