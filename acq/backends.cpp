// backends.cpp - the table of backends a URI is looked up in. A new backend is one row here
// and its own file; the first row also takes a URI without a scheme.
#include <array>

#include "backend.h"

namespace qelacq {

namespace {

constexpr std::array kBackends{
    &kLocalBackend,
#ifdef QEL_ACQ_NETWORK
    &kNatsBackend,
    &kTlsBackend,
#endif
};

}  // namespace

BackendTable builtinBackends() { return kBackends; }

}  // namespace qelacq
