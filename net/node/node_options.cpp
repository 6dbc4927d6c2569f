/*
 * Turns the command line into the NodeOptions that main runs on. Arguments are read from left to
 * right and numbers are range-checked at once; a repeated option overrides the earlier one, except
 * that cards accumulate. Only after the loop come the environment, the default name and card, and
 * the checks that need the final values. A failure returns false with a message in error and may
 * leave the options partly filled.
 */
#include "node_options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qelnode {
namespace {

// Accepts s only if the whole of it is a number within lo..hi, both included; "5ms" fails because
// parsing stops at the m. On failure out keeps its old value.
bool number(const std::string& s, int64_t lo, int64_t hi, int64_t& out, int base = 10) {
  if (s.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a failure.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// N:PORT[:IRQ], PORT in hex with or without 0x.
bool cardSpec(const std::string& s, CardSpec& c) {
  // For "1:0x300:5", a is 1 and b is 7, so the port text is the 5 characters "0x300", read in base
  // 16 as 768. For "2:300" there is no second colon and irq stays 0, meaning none.
  const auto a = s.find(':');
  if (a == std::string::npos) return false;
  const auto b = s.find(':', a + 1);
  int64_t n = 0, port = 0, irq = 0;
  if (!number(s.substr(0, a), 1, 16, n)) return false;
  if (!number(s.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), 0, 0xFFFF, port, 16))
    return false;
  // A trailing colon, as in "1:300:", promises an interrupt line, so the empty text after it is
  // rejected and not taken as 0.
  if (b != std::string::npos && !number(s.substr(b + 1), 0, 15, irq)) return false;
  c = CardSpec{static_cast<int>(n), static_cast<uint32_t>(port), static_cast<int>(irq)};
  return true;
}

}  // namespace

// The defaults and exit codes in this text are written out by hand, so a change to them in the
// parser or in main must be repeated here.
const char* nodeUsage() {
  return "usage: qel-node --server URL [--name NODE] [--creds FILE | --user U --password-file FILE]\n"
         "                [--tls-ca F --tls-cert F --tls-key F] [--allow-plaintext]\n"
         "                [--card N:PORT[:IRQ]]... [--stream-bytes N] [--stream-age S]\n"
         "                [--block-ms MS] [--lease-ms MS] [-v]\n"
         "       qel-node --list --server URL [credentials and TLS as above] [--timeout MS]\n"
         "\n"
         "Serves the KQ-7420 cards of this machine's kernel host on a NATS server with JetStream:\n"
         "control under qel.v1.NODE.CARD.ctl, samples into the stream QEL_NODE. See qel-node(1)\n"
         "and docs/network.md.\n"
         "\n"
         "  --server URL        nats://HOST[:PORT] or tls://HOST[:PORT] (default $QEL_NATS_URL)\n"
         "  --name NODE         this node's name (letters, digits, - and _; default the host name)\n"
         "  --creds FILE        a user credentials file ($QEL_NATS_CREDS)\n"
         "  --user U            a user ($QEL_NATS_USER) with the password in\n"
         "  --password-file F   ($QEL_NATS_PASSWORD_FILE); secret files must be closed to group\n"
         "                      and others\n"
         "  --tls-ca F          the CA of the server's certificate ($QEL_NATS_CA)\n"
         "  --tls-cert F, --tls-key F\n"
         "                      this node's certificate and key ($QEL_NATS_CERT, $QEL_NATS_KEY)\n"
         "  --allow-plaintext   allow plain nats:// to an address that is not loopback\n"
         "  --card N:PORT[:IRQ] serve card N at base PORT (hex) with interrupt line IRQ (0: none);\n"
         "                      default 1:300:5\n"
         "  --stream-bytes N    bytes the node's stream keeps (default 1073741824)\n"
         "  --stream-age S      seconds the node's stream keeps a block (default 3600)\n"
         "  --block-ms MS       a block holds about MS milliseconds of samples (default 5)\n"
         "  --lease-ms MS       a controller's lease lives MS ms unless renewed (default 2000)\n"
         "  --list              print the nodes that answer and their cards, then exit\n"
         "  --timeout MS        how long --list waits for answers (default 1000)\n"
         "  -v                  log every control request\n"
         "\n"
         "Exit status: 0 after SIGTERM or SIGINT (or a --list that found nodes), 1 when the\n"
         "server cannot be reached or refuses the node, 2 for a bad command line, 3 for --list\n"
         "when no node answered.\n";
}

bool parseNodeOptions(int argc, char** argv, NodeOptions& o, std::string& error) {
  auto& l = o.link;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i past the value, so the loop does not read it as an option. The next argument is
    // taken as it stands, even when it starts with a dash.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    // When the value is absent, value() has already set error. Otherwise the message shows the
    // range: "--lease-ms 100" gives "not a number in 200..600000: 100".
    auto integer = [&](int64_t lo, int64_t hi, int64_t& out) {
      std::string v;
      if (!value(v)) return false;
      if (!number(v, lo, hi, out)) {
        error = a + ": not a number in " + std::to_string(lo) + ".." + std::to_string(hi) + ": " + v;
        return false;
      }
      return true;
    };
    int64_t n = 0;
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--server") {
      if (!value(l.url)) return false;
    } else if (a == "--name") {
      if (!value(o.name)) return false;
    } else if (a == "--creds") {
      if (!value(l.credsFile)) return false;
    } else if (a == "--user") {
      if (!value(l.user)) return false;
    } else if (a == "--password-file") {
      if (!value(l.passwordFile)) return false;
    } else if (a == "--tls-ca") {
      if (!value(l.caFile)) return false;
    } else if (a == "--tls-cert") {
      if (!value(l.certFile)) return false;
    } else if (a == "--tls-key") {
      if (!value(l.keyFile)) return false;
    } else if (a == "--allow-plaintext") {
      l.allowPlaintext = true;
    } else if (a == "--card") {
      CardSpec c;
      if (!value(v)) return false;
      if (!cardSpec(v, c)) {
        error = "--card: not N:PORT[:IRQ] (card 1..16, port in hex): " + v;
        return false;
      }
      o.cards.push_back(c);
    } else if (a == "--stream-bytes") {
      if (!integer(1 << 20, INT64_MAX, n)) return false;
      o.streamBytes = n;
    } else if (a == "--stream-age") {
      // The limit of 365 days is 31536000 s, about 3.2e16 ns, so the later conversion to
      // nanoseconds stays well within 64 bits.
      if (!integer(1, 365LL * 24 * 3600, n)) return false;
      o.streamAgeS = n;
    } else if (a == "--block-ms") {
      if (!integer(1, 1000, n)) return false;
      o.blockMs = static_cast<int>(n);
    } else if (a == "--lease-ms") {
      if (!integer(200, 600000, n)) return false;
      o.leaseMs = static_cast<int>(n);
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--timeout") {
      if (!integer(1, 60000, n)) return false;
      o.listTimeoutMs = static_cast<int>(n);
    } else if (a == "-v" || a == "--verbose") {
      o.verbose = true;
    } else {
      error = "unknown argument: " + a;
      return false;
    }
  }
  // Help is answered before the later checks, so it works even where the host name is no valid
  // node name.
  if (o.help) return true;
  qelnet::fillFromEnvironment(l);
  if (o.name.empty()) {
    // The buffer is zeroed and its last byte withheld from gethostname, so the name stays
    // terminated even if it is cut short.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) o.name = host;
    // A dot separates tokens in a NATS subject, so only the first label of the host name is kept:
    // "rig1.lab" becomes "rig1".
    if (auto dot = o.name.find('.'); dot != std::string::npos) o.name.resize(dot);
  }
  // Listing serves no subjects under this name, so an unsuitable host name does not prevent it.
  if (!o.list && !qelnet::validNodeName(o.name)) {
    error = "not a node name (letters, digits, - and _, at most 64): " + o.name;
    return false;
  }
  if (o.cards.empty()) o.cards.push_back(CardSpec{1, 0x300, 5});
  // Compares each card with the ones before it. The number alone must be unique, because it forms
  // the card's control subject: 1:300 and 1:310 clash despite their different ports.
  for (size_t i = 0; i < o.cards.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (o.cards[i].card == o.cards[j].card) {
        error = "--card: card " + std::to_string(o.cards[i].card) + " given twice";
        return false;
      }
  // Set last, because o.name may have come from the host name just above.
  l.name = "qel-node " + o.name;
  return true;
}

}  // namespace qelnode
