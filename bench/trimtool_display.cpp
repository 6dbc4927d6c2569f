// trimtool_display.cpp - trimtool's live display as a technician leaves it running: the tool
// on a pseudo-terminal against a private kernel host, the display started, then for a number
// of seconds the redraws counted in what the terminal receives and the CPU time of trimtool and
// of qel-kernel taken from /proc.  A plain program: its report is the table's text.
//
//   trimtool_display [SECONDS]   (default 5)
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "child_process.h"
#include "host_launcher.h"

using namespace std::chrono_literals;

namespace {

constexpr int kDefaultSeconds = 5;
constexpr int kCols = 80;
constexpr int kRows = 24;
constexpr qeltest::Millis kStepLimit = 10000ms;
const std::string kRedraw = "\x1b[8;1H";  // every redraw starts at the first channel line
const std::string kNever = "\x01never\x01";

int64_t cpuNs(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  return f >> ns ? ns : -1;
}

int64_t monoNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

size_t count(const std::string& text, const std::string& part, size_t from) {
  size_t n = 0;
  for (size_t at = text.find(part, from); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : kDefaultSeconds;
  if (seconds <= 0) {
    std::fprintf(stderr, "trimtool_display: SECONDS must be a positive number\n");
    return 2;
  }
  qeltest::HostLauncher host;
  if (!host.ready()) {
    std::printf("trimtool display: not available: %s\n", host.error().c_str());
    return 1;
  }
  qeltest::PtySession s({qeltest::programPath("trimtool"), "1"}, host.env(), kCols, kRows);
  if (!s.waitFor("Enter Port Addr (Hex) : ", kStepLimit)) {
    std::printf("trimtool display: not available: trimtool did not start\n");
    return 1;
  }
  s.type("300\n3\n");
  auto start = s.waitFor("    CH15 :  ", kStepLimit);
  if (!start) {
    std::printf("trimtool display: not available: the display did not start\n");
    return 1;
  }
  const int64_t tool0 = cpuNs(s.pid()), host0 = cpuNs(host.pid()), t0 = monoNs();
  s.waitFor(kNever, std::chrono::seconds(seconds), *start);  // reads the terminal meanwhile
  const int64_t tool1 = cpuNs(s.pid()), host1 = cpuNs(host.pid()), t1 = monoNs();
  const size_t redraws = count(s.output(), kRedraw, *start);
  s.type("q");
  if (s.waitFor("Select Operation : ", kStepLimit, *start)) s.type("0\n");
  const qeltest::Outcome o = s.finish(kStepLimit);

  const double wall = static_cast<double>(t1 - t0);
  const auto percent = [wall](int64_t a, int64_t b) { return a < 0 || b < 0 ? -1.0 : 100.0 * static_cast<double>(b - a) / wall; };
  std::printf("trimtool live display, %d s on a %dx%d terminal, 16 channels:\n", seconds, kCols, kRows);
  std::printf("  redraws per second     %8.1f\n", static_cast<double>(redraws) * 1e9 / wall);
  std::printf("  trimtool CPU           %8.2f %% of a core\n", percent(tool0, tool1));
  std::printf("  qel-kernel CPU         %8.2f %% of a core\n", percent(host0, host1));
  if (!o.exited || o.status != 0) std::printf("  (trimtool did not end cleanly: status %d)\n", o.status);
  return 0;
}
