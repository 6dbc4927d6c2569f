// record_options.cpp - reads the command line of qel-record; every refusal says what was wrong.
#include "record_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qelrec {

namespace {

// Turns the argument list into an Options, leaving at the first bad argument with the text for the
// user. Values are checked as they are read, while the rules that tie options together wait until
// the loop is done, since options may come in any order. Fields set before a refusal stay set.
constexpr int kMaxCard = 16;
constexpr int kMaxChannel = 15;
constexpr double kMaxBufferSeconds = 600;

// The number must run to the last character, so "12x", "+5" and a value too big for long long are
// refused. from_chars takes no 0x prefix, so base 16 steps over it: "0x300" and "300" both give
// 768. A minus sign passes, which is why callers check the lower bound.
bool parseInt(const std::string& s, int base, long long& v) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) b += 2;
  auto [p, ec] = std::from_chars(b, e, v, base);
  return ec == std::errc() && p == e;
}

// Refuses trailing text such as "10s", and through isfinite also "inf", "nan" and values that
// overflow. v may have changed even when the result is false.
bool parseDouble(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(v);
}

}  // namespace

std::string parseOptions(const std::vector<std::string>& args, Options& o) {
  bool haveOutput = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value so the loop does not take it for an option. A leading dash is not
    // refused, which lets "-o -" through.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    long long n = 0;
    // The parse goes on, but main looks at help before the message, so the usage is still printed
    // when a later argument is bad.
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "--codes") {
      o.codes = true;
    } else if (a == "--card") {
      if (!value(v)) return "--card wants a card number from 1 to 16 or a card's URI";
      if (v.find("://") != std::string::npos || v.rfind("local:", 0) == 0) {
        o.uri = v;
      } else {
        if (!parseInt(v, 10, n) || n < 1 || n > kMaxCard) return "--card wants a card number from 1 to 16 or a card's URI";
        o.card = static_cast<int>(n);
      }
    } else if (a == "--follow") {
      o.follow = true;
    } else if (a == "--port") {
      if (!value(v) || !parseInt(v, 16, n) || n < 0 || n > 0xFFFF)
        return "--port wants a hexadecimal port, for example 300";
      o.port = static_cast<uint32_t>(n);
    } else if (a == "--irq") {
      if (!value(v) || !parseInt(v, 10, n) || n < 0 || n > 15)
        return "--irq wants an interrupt line (0 for none)";
      o.irq = static_cast<int>(n);
    } else if (a == "-c" || a == "--channels") {
      if (!value(v)) return "-c wants a channel range FIRST-LAST, for example 0-3";
      // A lone "3" becomes the range 3-3. The split is at the first dash, so "-1" leaves an empty
      // first half, which parseInt refuses.
      const auto dash = v.find('-');
      long long f = 0, l = 0;
      const bool ok = dash == std::string::npos
                          ? parseInt(v, 10, f) && (l = f, true)
                          : parseInt(v.substr(0, dash), 10, f) && parseInt(v.substr(dash + 1), 10, l);
      if (!ok) return "-c wants a channel range FIRST-LAST, for example 0-3, not \"" + v + "\"";
      if (f < 0 || l < f || l > kMaxChannel)
        return "bad channel range " + v + ": channels run from 0 to 15, first before last";
      o.firstChannel = static_cast<int>(f);
      o.lastChannel = static_cast<int>(l);
    } else if (a == "--gain") {
      if (!value(v) || !parseInt(v, 10, n) || (n != 1 && n != 2 && n != 4 && n != 8))
        return "--gain wants 1, 2, 4 or 8";
      o.gain = static_cast<int>(n);
    } else if (a == "-r" || a == "--rate") {
      // Only the form is checked here; main has qelAcqPlanRate judge the value before a card is
      // opened.
      if (!value(v) || !parseDouble(v, o.rateHz)) return "-r wants a frame rate in hertz";
    } else if (a == "-d" || a == "--duration") {
      if (!value(v) || !parseDouble(v, o.seconds) || o.seconds <= 0)
        return "-d wants a duration in seconds above 0";
    } else if (a == "-n" || a == "--frames") {
      if (!value(v) || !parseInt(v, 10, n) || n <= 0) return "-n wants a number of frames above 0";
      o.frames = static_cast<uint64_t>(n);
    } else if (a == "-o" || a == "--output") {
      if (!value(v) || v.empty()) return "-o wants a file name, or - for standard output";
      o.output = v;
      haveOutput = true;
    } else if (a == "-f" || a == "--format") {
      if (!value(v)) return "-f wants " + formatChoices();
      o.format = formatNamed(v);
      if (o.format == nullptr) return "-f wants " + formatChoices() + ", not \"" + v + "\"";
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--buffer") {
      if (!value(v) || !parseDouble(v, o.bufferSeconds) || o.bufferSeconds <= 0 ||
          o.bufferSeconds > kMaxBufferSeconds)
        return "--buffer wants seconds above 0 (at most 600)";
    } else {
      return "unknown option \"" + a + "\" (see --help)";
    }
  }
  if (o.help) return "";
  if (o.seconds > 0 && o.frames > 0) return "give -d or -n, not both";
  if (!haveOutput) return "no output: give -o FILE, or -o - for standard output";
  // Must come before the next test, which uses the result without a null check, as main does after
  // a successful parse.
  if (resolveFormat(o) == nullptr)
    return "cannot tell the format of \"" + o.output + "\" from its name: give -f " + formatChoices();
  if (o.output == "-" && resolveFormat(o)->seeks)
    return std::string(resolveFormat(o)->id) + " cannot go to standard output (the file is written out of order): give -o FILE";
  return "";
}

const OutputFormat* resolveFormat(const Options& o) {
  return o.format != nullptr ? o.format : formatOfName(o.output);
}

}  // namespace qelrec
