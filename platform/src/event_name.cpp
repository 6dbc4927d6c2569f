// Named events reserve an abstract AF_UNIX socket name, which the system releases when the
// holder closes it or exits.  Abstract names are visible to every user, so the name carries a
// random key kept in this user's private kernel directory: another user cannot compute it and
// so cannot take this user's names.
#include "event_name.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "kernel_dir.h"

namespace qelw {
namespace {

constexpr char kKeyFile[] = "/event-key";
constexpr char kKeyTemp[] = "/event-key.XXXXXX";
constexpr size_t kKeyBytes = 16;
constexpr size_t kKeyChars = 2 * kKeyBytes;
constexpr char kNamePrefix[] = "qel-event-";

bool validKey(const std::string& k) {
  if (k.size() != kKeyChars) return false;
  for (unsigned char c : k)
    if (!std::isxdigit(c)) return false;
  return true;
}

std::string readKey(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return {};
  std::array<char, kKeyChars + 1> buf{};
  ssize_t n = read(fd.get(), buf.data(), buf.size());
  if (n != static_cast<ssize_t>(kKeyChars)) return {};
  return std::string(buf.data(), kKeyChars);
}

// This user's key: read, or made once and published with link() so that racing processes
// all end up with the first one written.
std::string userKey(DWORD& err) {
  std::string dir = usableKernelDir(err);
  if (dir.empty()) return {};
  std::string path = dir + kKeyFile;
  std::string key = readKey(path);
  if (validKey(key)) return key;
  std::array<unsigned char, kKeyBytes> raw{};
  if (getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) {
    err = ERROR_GEN_FAILURE;
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  key.clear();
  for (unsigned char b : raw) {
    key += kHex[b >> 4];
    key += kHex[b & 0xF];
  }
  std::string temp = dir + kKeyTemp;
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) {
    err = ERROR_ACCESS_DENIED;
    return {};
  }
  bool written = write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size());
  bool linked = written && link(temp.c_str(), path.c_str()) == 0;
  unlink(temp.c_str());
  if (linked) return key;
  key = readKey(path);  // another process published first
  if (!validKey(key)) {
    err = ERROR_GEN_FAILURE;
    return {};
  }
  return key;
}

}  // namespace

UniqueFd reserveEventName(std::string_view name, DWORD& err) {
  std::string key = userKey(err);
  if (key.empty()) return UniqueFd();
  std::string abstractName =
      kNamePrefix + std::to_string(geteuid()) + "-" + key + "-" + std::string(name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (abstractName.size() + 1 > sizeof addr.sun_path ||
      abstractName.find('\0') != std::string::npos) {
    err = ERROR_INVALID_NAME;
    return UniqueFd();
  }
  // sun_path[0] stays NUL: the abstract namespace, nothing on disk.
  std::memcpy(addr.sun_path + 1, abstractName.data(), abstractName.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    err = ERROR_TOO_MANY_OPEN_FILES;
    return UniqueFd();
  }
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    err = errno == EADDRINUSE ? ERROR_ALREADY_EXISTS : ERROR_GEN_FAILURE;
    return UniqueFd();
  }
  return fd;
}

}  // namespace qelw
