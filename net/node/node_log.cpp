/*
 * Writes prefixed lines to standard error under one mutex, so that lines logged from several
 * threads do not mix; debug lines take the same path once the atomic flag is on.
 */
#include "node_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace qelnode {
namespace {

std::atomic<bool> verbose{false};
std::mutex lineLock;

}  // namespace

void setVerbose(bool on) { verbose = on; }

void logLine(const std::string& text) {
  std::lock_guard<std::mutex> g(lineLock);
  std::fprintf(stderr, "qel-node: %s\n", text.c_str());
  std::fflush(stderr);
}

void logDebug(const std::string& text) {
  if (verbose) logLine(text);
}

std::string printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < 200; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too: a literal \x0a in the input prints as \x5cx0a, distinct from
    // an escaped newline.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (text.size() > 200) out += "...";
  return out;
}

}  // namespace qelnode
