// module_trust.h - whether a module file found on the search path may run in this process.
#ifndef QELW_MODULE_TRUST_H
#define QELW_MODULE_TRUST_H

#include <string>

namespace qelw {

// Why the module file `path`, found in the search directory `dir`, is not loaded; empty when
// it may be: a regular file owned by root or this user and writable by neither group nor
// others, in a directory (as listed, and where the file really is) that others cannot write
// to, sticky or not.  Anyone who can write the file or swap it could run code in every
// program that loads it, root's included.
std::string untrustedModuleReason(const std::string& dir, const std::string& path);

}  // namespace qelw

#endif
