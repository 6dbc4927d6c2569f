// scenario.cpp - a scenario file read into cards, checked with the same rules as the options.
#include "scenario.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "host_options.h"
#include "replay_file.h"

namespace qelk {

namespace {

// Turns TOML text into card configurations plus an optional seed and version words. loadScenario
// reads the file up to a size cap, parseScenario parses it, and parseTop walks the keys, passing
// each card to parseCardTable and its signals to parseInputs. Most values are first turned back
// into option text by settingText, so the command line's own parsers judge them. The first error
// ends the walk with its position in err.
constexpr size_t kMaxScenarioCards = 16;
constexpr size_t kMaxScenarioBytes = size_t{1} << 20;

// Where a message points: "FILE:LINE: KEY: ".
std::string where(const std::string& path, const toml::source_region& src, const std::string& key) {
  return path + ":" + std::to_string(src.begin.line) + ": " + key + ": ";
}

// A setting as the option text would give it: integers in hex for ports and versions.
bool settingText(const toml::node& n, bool hex, std::string& out) {
  if (auto i = n.as_integer()) {
    int64_t v = i->get();
    // Negative numbers stay decimal, since hex output would show their two's complement; the
    // setting's own parser then judges the text.
    if (v < 0) {
      out = std::to_string(v);
      return true;
    }
    std::ostringstream s;
    // The port and version parsers read hex. TOML turns 0x300 into 768, which is written here as
    // "300" and read back as 0x300; decimal text would become 0x768.
    if (hex) s << std::hex;
    s << v;
    out = s.str();
    return true;
  }
  if (auto str = n.as_string()) {
    out = str->get();
    return true;
  }
  return false;
}

// A replay file relative to the scenario file's folder.
ReplayLoader besideScenario(const std::string& path) {
  // "lab/a.toml" gives "lab", so "run.csv" loads as "lab/run.csv"; a bare "a.toml" gives ".". For
  // "/a.toml" dir is empty, and the slash added below still makes a path from the root.
  std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  return [dir](const std::string& file, int channel, std::shared_ptr<const Recording>& out, std::string& err) {
    // Empty and absolute names go through unchanged.
    return loadRecording(file.empty() || file[0] == '/' ? file : dir + "/" + file, channel, out, err);
  };
}

bool parseInputs(const toml::table& inputs, CardConfig& c, const std::string& path, const std::string& prefix,
                 std::string& err) {
  ReplayLoader load = besideScenario(path);
  for (const auto& [key, node] : inputs) {
    std::string name = prefix + ".inputs." + std::string(key.str());
    const std::string chText(key.str());
    char* end = nullptr;
    errno = 0;
    long ch = strtol(chText.c_str(), &end, 10);
    // TOML permits an empty quoted key, which strtol would otherwise turn into channel 0.
    if (chText.empty() || *end != '\0' || errno != 0 || ch < 0 || ch >= M_KQ_AIN_CHANNELS) {
      err = where(path, key.source(), name) + "the channel must be 0..15";
      return false;
    }
    std::string text;
    if (!settingText(node, false, text)) {
      err = where(path, node.source(), name) + "a signal is a string in the --input grammar";
      return false;
    }
    std::string why;
    if (!parseSignal(text, c.inputs[static_cast<size_t>(ch)], load, why)) {
      err = where(path, node.source(), name) + why;
      return false;
    }
  }
  return true;
}

bool parseCardTable(const toml::table& t, CardConfig& c, const std::string& path, const std::string& prefix,
                    std::string& err) {
  // Looked up before the walk, because a missing key would never come up in the loop.
  const toml::node* port = t.get("port");
  if (!port) {
    err = where(path, t.source(), prefix) + "a card needs a port";
    return false;
  }
  for (const auto& [key, node] : t) {
    std::string k(key.str());
    std::string name = prefix + "." + k;
    if (k == "inputs") {
      const toml::table* in = node.as_table();
      if (!in) {
        err = where(path, node.source(), name) + "must be a table of channel = signal";
        return false;
      }
      if (!parseInputs(*in, c, path, prefix, err)) return false;
      continue;
    }
    std::string text;
    // Only the port is written in hex; other integers reach applyCardSetting in decimal.
    if (!settingText(node, k == "port", text)) {
      err = where(path, node.source(), name) + "must be a number or a string";
      return false;
    }
    std::string why;
    if (k == "port") {
      if (!parsePort(text, c.port)) {
        err = where(path, node.source(), name) + "a port is 0x0..0xFFF8";
        return false;
      }
    } else if (!applyCardSetting(c, k, text, why)) {
      err = where(path, node.source(), name) + why;
      return false;
    }
  }
  return true;
}

// Deeper than any scenario goes (a card's table, its signals, an inline table in them): the
// parser recurses per level, so a file nested thousands deep would take the host's stack.
constexpr size_t kMaxScenarioNesting = 32;

// The index just past the string that starts at text[i] (basic or literal, single or triple),
// counting the lines it spans.
size_t skipString(std::string_view text, size_t i, size_t& line) {
  const char q = text[i];
  const std::string_view quotes = q == '"' ? "\"\"\"" : "'''";
  const bool triple = text.substr(i, 3) == quotes;
  size_t j = i + (triple ? 3 : 1);
  for (; j < text.size(); ++j) {
    if (text[j] == '\n') ++line;
    if (q == '"' && text[j] == '\\') {
      if (j + 1 < text.size() && text[j + 1] == '\n') ++line;
      ++j;
    } else if (triple ? text.substr(j, 3) == quotes : text[j] == q) {
      return j + (triple ? 3 : 1);
    }
  }
  return j;
}

// The line where text first nests deeper than kMaxScenarioNesting (each open array, table,
// header bracket and each part of a dotted key past the first counts one), 0 when it nowhere
// does.  A scan of the text, before any parsing.
size_t tooDeepAt(std::string_view text) {
  std::string open;   // what is open here: 'h' a header's bracket, '[' an array, '{' a table
  size_t dots = 0;    // the parts of the key being read, past its first
  bool inKey = true;  // a key or a header is read here, not a value
  size_t line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = skipString(text, i, line) - 1;
      continue;
    }
    switch (c) {
      case '#':
        while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        break;
      case '\n':
        ++line;
        dots = 0;
        if (open.empty()) inKey = true;
        break;
      case '[':
        open.push_back(inKey && (open.empty() || open.back() == 'h') ? 'h' : '[');
        break;
      case '{':
        open.push_back('{');
        inKey = true;
        dots = 0;
        break;
      case ']':
      case '}':
        if (!open.empty()) open.pop_back();
        if (!open.empty() && open.back() == '[') inKey = false;
        break;
      case '=':
        inKey = false;
        dots = 0;
        break;
      case ',':
        if (!open.empty() && open.back() == '{') {
          inKey = true;
          dots = 0;
        }
        break;
      case '.':
        if (inKey) ++dots;
        break;
      default:
        break;
    }
    if (open.size() + dots > kMaxScenarioNesting) return line;
  }
  return 0;
}

bool parseTop(const toml::table& top, const std::string& path, Scenario& sc, std::string& err) {
  for (const auto& [key, node] : top) {
    std::string k(key.str());
    if (k == "card") {
      const toml::array* cards = node.as_array();
      if (!cards || !cards->is_array_of_tables()) {
        err = where(path, node.source(), k) + "cards are written [[card]]";
        return false;
      }
      if (cards->size() > kMaxScenarioCards) {
        err = where(path, node.source(), k) + "at most 16 cards";
        return false;
      }
      for (size_t i = 0; i < cards->size(); ++i) {
        // Starts from CardConfig's own defaults, not from defaultCard().
        CardConfig c;
        if (!parseCardTable(*cards->get(i)->as_table(), c, path, "card[" + std::to_string(i) + "]", err))
          return false;
        // Each card is compared with those already accepted, so every pair is tested once. The
        // ranges are half-open: a card may start exactly where another ends.
        for (const CardConfig& other : sc.cards)
          if (c.port < other.port + M_KQ_CARD_PORTS && other.port < c.port + M_KQ_CARD_PORTS) {
            err = where(path, cards->get(i)->source(), "card[" + std::to_string(i) + "].port") +
                  "overlaps the ports of another card";
            return false;
          }
        sc.cards.push_back(c);
      }
    } else if (k == "seed") {
      auto v = node.as_integer();
      // The value must be a TOML integer; a quoted number is refused, unlike for the versions.
      if (!v || v->get() <= 0) {
        err = where(path, node.source(), k) + "the seed is a number above 0";
        return false;
      }
      sc.seed = static_cast<uint64_t>(v->get());
    } else if (k == "ntd-version" || k == "vxd-version" || k == "card-version") {
      std::string text;
      uint32_t v = 0;
      if (!settingText(node, true, text) || !parseVersion(text, v)) {
        err = where(path, node.source(), k) + "a version word is hex, e.g. 0x0210";
        return false;
      }
      (k == "ntd-version" ? sc.ntdVersion : k == "vxd-version" ? sc.vxdVersion : sc.cardVersion) = v;
    } else {
      err = where(path, node.source(), k) + "unknown key (card, seed, ntd-version, vxd-version, card-version)";
      return false;
    }
  }
  return true;
}

}  // namespace

bool parseScenario(std::string_view text, const std::string& path, Scenario& sc, std::string& err) {
  if (const size_t line = tooDeepAt(text)) {
    err = path + ":" + std::to_string(line) + ": nested deeper than " + std::to_string(kMaxScenarioNesting) + " levels";
    return false;
  }
  toml::table top;
  try {
    top = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    err = path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    return false;
  }
  sc = Scenario{};
  return parseTop(top, path, sc, err);
}

bool loadScenario(const std::string& path, Scenario& sc, std::string& err) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    err = path + ": " + strerror(errno);
    return false;
  }
  std::string text;
  // One byte more than the limit tells a file of exactly 1 MiB, which is accepted, from a larger
  // one without reading the rest.
  text.resize(kMaxScenarioBytes + 1);
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A shorter file sets the stream's fail bit, so the byte count decides here and not the stream
  // state.
  text.resize(static_cast<size_t>(f.gcount()));
  if (text.size() > kMaxScenarioBytes) {
    err = path + ": larger than 1 MiB";
    return false;
  }
  return parseScenario(text, path, sc, err);
}

}  // namespace qelk
