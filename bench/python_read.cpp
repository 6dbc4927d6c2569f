// python_read.cpp - the Python package against C on one card of a private kernel host: one
// acquisition of a single frame (the calls card.ai.read(frames=1) makes), timed in C here and
// in Python by python_read.py, which also streams 100 kS/s into NumPy and reports frames lost
// and its CPU. Prints its own report; the argument is the length of the stream in seconds.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit_main.h"
#include "latency.h"
#include "qelacq.h"

extern char** environ;

namespace {

constexpr int kFullSamples = 3000;
constexpr int kQuickSamples = 300;
constexpr int kQuickSeconds = 10;
constexpr double kRateHz = 100000.0;
constexpr int kChannel = 3;
constexpr int kTimeoutMs = 1000;
constexpr const char* kPython = "/usr/bin/python3";

// One read of one frame as the Python package makes it: settings, start, read, loss check,
// stop, volts.
int readOneFrame(QelAcq* a) {
  QelAcqInfo info{};
  QelAcqStats stats{};
  QelAcqRead r{};
  uint16_t code = 0;
  double volts = 0;
  int rc;
  if ((rc = qelAcqSetChannels(a, kChannel, kChannel)) || (rc = qelAcqSetGain(a, 1)) ||
      (rc = qelAcqSetRate(a, kRateHz, nullptr)) || (rc = qelAcqGetInfo(a, &info)) || (rc = qelAcqStart(a)))
    return rc;
  const int n = qelAcqRead(a, &code, nullptr, 1, kTimeoutMs, &r);
  qelAcqGetStats(a, &stats);
  qelAcqStop(a);
  if (n != 1) return n < 0 ? n : QEL_ACQ_E_NO_DATA;
  return qelAcqToVolts(a, &code, &volts, 1);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int samples = seconds < kQuickSeconds ? kQuickSamples : kFullSamples;
  qelbench::KernelHost host;
  if (!host.start({"--input", "0x300:3=ramp"})) {
    std::printf("%s\n", host.error().c_str());
    return 1;
  }
  QelAcq* a = nullptr;
  if (int rc = qelAcqOpen(1, 0x300, 0, &a); rc != 0) {
    std::printf("not available: qelAcqOpen: %s\n", qelAcqStatusText(rc));
    return 1;
  }
  std::vector<double> us;
  us.reserve(samples);
  for (int i = 0; i < samples; ++i) {
    const int64_t t0 = qelbench::nowNs();
    if (int rc = readOneFrame(a); rc != 0) {
      std::printf("not available: read of one frame: %s\n", qelAcqStatusText(rc));
      qelAcqClose(a);
      return 1;
    }
    us.push_back(static_cast<double>(qelbench::nowNs() - t0) / 1000.0);
  }
  qelAcqClose(a);
  std::fflush(stdout);

  const std::string script = std::string(QEL_BENCH_SOURCE_DIR) + "/python_read.py";
  const std::string pythonPath = qelbench::programDir() + "/../python";
  setenv("PYTHONPATH", pythonPath.c_str(), 1);
  char medianArg[32], p99Arg[32];
  std::snprintf(medianArg, sizeof medianArg, "%.2f", percentile(us, 0.5));
  std::snprintf(p99Arg, sizeof p99Arg, "%.2f", percentile(us, 0.99));
  std::string samplesArg = std::to_string(samples), secondsArg = std::to_string(seconds);
  std::vector<char*> args = {const_cast<char*>(kPython), const_cast<char*>(script.c_str()), samplesArg.data(),
                             secondsArg.data(), medianArg, p99Arg, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, kPython, nullptr, nullptr, args.data(), environ) != 0) {
    std::printf("not available: cannot run %s\n", kPython);
    return 1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
