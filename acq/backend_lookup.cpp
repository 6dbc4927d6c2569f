// backend_lookup.cpp - a URI to the backend that serves it.
#include <cctype>
#include <cstring>

#include "backend.h"

namespace qelacq {

namespace {

// Length of the URI's scheme with its colon (letter, then letters, digits, "+", "-", "."),
// or 0 when the URI has none: the local card's plain form begins with a digit.
size_t schemeLength(const char* uri) {
  if (std::isalpha(static_cast<unsigned char>(uri[0])) == 0) return 0;
  size_t n = 1;
  for (;; ++n) {
    const auto c = static_cast<unsigned char>(uri[n]);
    if (c == ':') return n + 1;
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return 0;
  }
}

bool samePrefix(const char* prefix, const char* uri, size_t n) {
  if (std::strlen(prefix) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(prefix[i])) !=
        std::tolower(static_cast<unsigned char>(uri[i])))
      return false;
  return true;
}

}  // namespace

int findBackend(BackendTable table, const char* uri, const QelAcqBackend** backend_,
                const char** target_) {
  if (uri == nullptr || table.empty() || backend_ == nullptr || target_ == nullptr)
    return QEL_ACQ_E_ARGUMENT;
  const size_t n = schemeLength(uri);
  if (n == 0) {
    *backend_ = table.front();
    *target_ = uri;
    return 0;
  }
  for (const QelAcqBackend* b : table) {
    if (samePrefix(b->uriPrefix, uri, n)) {
      *backend_ = b;
      *target_ = uri + n;
      return 0;
    }
  }
  return QEL_ACQ_E_BACKEND;
}

}  // namespace qelacq
