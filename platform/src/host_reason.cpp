// The host's own account of a card it would not give: a "why" control command, asked on a
// connection of its own after the kit's open failed.
#include "host_reason.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel_dir.h"
#include "printable.h"
#include "qelw32.h"
#include "qelw32_wire.h"
#include "unique_fd.h"

namespace qelw {
namespace {

constexpr time_t kAnswerWaitSec = 1;  // a host that cannot answer at once knows nothing useful
constexpr char kWhyWord[] = "why";
constexpr char kCardsWord[] = "cards";

void addWord(std::vector<uint8_t>& p, const std::string& w) {
  p.insert(p.end(), w.begin(), w.end());
  p.push_back('\0');
}

// The first line of the answer, printable characters only: it goes to a person's terminal.
std::string firstLine(const char* text, size_t len) {
  size_t n = 0;
  while (n < len && text[n] != '\n' && text[n] != '\0') ++n;
  return qel::printable(std::string_view(text, n));
}

}  // namespace

namespace {

// One control request to the running host on a connection of its own: its answer, or "" when
// no host of ours answers at once.
std::string askHost(const std::vector<std::string>& words, bool wholeAnswer) {
  struct stat st{};
  if (stat(kernelDirPath().c_str(), &st) != 0) return {};  // no directory, no host: make none
  DWORD err = ERROR_SUCCESS;
  DWORD saved = GetLastError();
  std::string dir = usableKernelDir(err);  // only a directory of ours: its host is ours
  SetLastError(saved);
  if (dir.empty()) return {};
  std::string path = dir + "/" + QELW_SOCKET_NAME;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return {};
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  timeval wait{kAnswerWaitSec, 0};
  if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0 ||
      setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0)
    return {};
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};

  QelwOpen head{};
  head.magic = QELW_MAGIC;
  head.version = QELW_VERSION;
  head.kind = QELW_MSG_CONTROL;
  std::vector<uint8_t> packet(sizeof head);
  std::memcpy(packet.data(), &head, sizeof head);
  for (const std::string& w : words) addWord(packet, w);
  if (send(fd.get(), packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) return {};

  std::array<char, sizeof(QelwReply) + QELW_MAX_DATA> buf;
  ssize_t n;
  do {
    n = recv(fd.get(), buf.data(), buf.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < static_cast<ssize_t>(sizeof(QelwReply))) return {};
  QelwReply reply;
  std::memcpy(&reply, buf.data(), sizeof reply);
  if (reply.magic != QELW_MAGIC || reply.error != ERROR_SUCCESS || sizeof reply + reply.outLen != static_cast<size_t>(n))
    return {};
  if (wholeAnswer) {
    std::string text;
    for (size_t i = 0; i < reply.outLen; ++i) {
      const char c = buf[sizeof reply + i];
      if (c == '\0') break;
      text.push_back(c == '\n' || (c >= ' ' && c != '\x7f') ? c : '?');
    }
    return text;
  }
  return firstLine(buf.data() + sizeof reply, reply.outLen);
}

}  // namespace

std::string askHostWhy(uint32_t cardNo, uint32_t port) {
  char portWord[16];
  std::snprintf(portWord, sizeof portWord, "%X", port);
  return askHost({kWhyWord, std::to_string(cardNo), portWord}, false);
}

std::string askHostCards() { return askHost({kCardsWord}, true); }

}  // namespace qelw

extern "C" {

QELW32_API DWORD WINAPI QelGetCardRefusal(DWORD cardNo, DWORD port, LPSTR buffer, DWORD size) {
  std::string r = qelw::askHostWhy(cardNo, port);
  if (buffer && size > 0) {
    size_t n = r.size() < size - 1 ? r.size() : size - 1;
    std::memcpy(buffer, r.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<DWORD>(r.size());
}

QELW32_API DWORD WINAPI QelGetCardList(LPSTR buffer, DWORD size) {
  std::string r = qelw::askHostCards();
  if (buffer && size > 0) {
    size_t n = r.size() < size - 1 ? r.size() : size - 1;
    std::memcpy(buffer, r.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<DWORD>(r.size());
}

}  // extern "C"
