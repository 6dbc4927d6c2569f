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

// Steps of the one-frame read, in the order it makes them, for the breakdown rows.
enum Step { kSetChannels, kSetGain, kStart, kRead, kStop, kSteps };
constexpr const char* kStepNames[kSteps] = {"qelAcqSetChannels (unchanged)", "qelAcqSetGain (unchanged)",
                                            "qelAcqStart (100 kHz clock)", "qelAcqRead of one frame",
                                            "qelAcqStop"};

// One read of one frame as the Python package makes it: settings, start, read, loss check,
// stop, volts; the time of each step in stepUs.
int readOneFrame(QelAcq* a, double (&stepUs)[kSteps]) {
  QelAcqInfo info{};
  QelAcqStats stats{};
  QelAcqRead r{};
  uint16_t code = 0;
  double volts = 0;
  int rc;
  int64_t t = qelbench::nowNs();
  const auto lap = [&](Step s) {
    const int64_t now = qelbench::nowNs();
    stepUs[s] = static_cast<double>(now - t) / 1000.0;
    t = now;
  };
  if ((rc = qelAcqSetChannels(a, kChannel, kChannel))) return rc;
  lap(kSetChannels);
  if ((rc = qelAcqSetGain(a, 1))) return rc;
  lap(kSetGain);
  if ((rc = qelAcqSetRate(a, kRateHz, nullptr)) || (rc = qelAcqGetInfo(a, &info)) || (rc = qelAcqStart(a)))
    return rc;
  lap(kStart);
  const int n = qelAcqRead(a, &code, nullptr, 1, kTimeoutMs, &r);
  lap(kRead);
  qelAcqGetStats(a, &stats);
  qelAcqStop(a);
  lap(kStop);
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
  // Opening a session, its first settings and its close, apart from the burst that reuses it.
  std::vector<double> openUs, firstSetUs, closeUs;
  for (int i = 0; i < samples / 10 + 1; ++i) {
    QelAcq* s = nullptr;
    const int64_t t0 = qelbench::nowNs();
    if (int rc = qelAcqOpen(1, 0x300, 0, &s); rc != 0) {
      std::printf("not available: qelAcqOpen: %s\n", qelAcqStatusText(rc));
      return 1;
    }
    const int64_t t1 = qelbench::nowNs();
    const int rc = qelAcqSetChannels(s, kChannel, kChannel);
    const int64_t t2 = qelbench::nowNs();
    qelAcqClose(s);
    const int64_t t3 = qelbench::nowNs();
    if (rc != 0) {
      std::printf("not available: qelAcqSetChannels: %s\n", qelAcqStatusText(rc));
      return 1;
    }
    openUs.push_back(static_cast<double>(t1 - t0) / 1000.0);
    firstSetUs.push_back(static_cast<double>(t2 - t1) / 1000.0);
    closeUs.push_back(static_cast<double>(t3 - t2) / 1000.0);
  }
  QelAcq* a = nullptr;
  if (int rc = qelAcqOpen(1, 0x300, 0, &a); rc != 0) {
    std::printf("not available: qelAcqOpen: %s\n", qelAcqStatusText(rc));
    return 1;
  }
  std::vector<double> us;
  std::vector<double> steps[kSteps];
  us.reserve(samples);
  for (int i = 0; i < samples; ++i) {
    double stepUs[kSteps] = {};
    const int64_t t0 = qelbench::nowNs();
    if (int rc = readOneFrame(a, stepUs); rc != 0) {
      std::printf("not available: read of one frame: %s\n", qelAcqStatusText(rc));
      qelAcqClose(a);
      return 1;
    }
    us.push_back(static_cast<double>(qelbench::nowNs() - t0) / 1000.0);
    for (int k = 0; k < kSteps; ++k) steps[k].push_back(stepUs[k]);
  }
  qelAcqClose(a);
  const char* transport = std::getenv("QEL_TRANSPORT");
  std::printf("one-frame read, step by step (C, transport %s)             median     p99\n",
              transport != nullptr && *transport != '\0' ? transport : "default");
  const auto row = [](const char* what, const std::vector<double>& v) {
    std::printf("C      %-52s %7.2f %7.2f\n", what, percentile(v, 0.5), percentile(v, 0.99));
  };
  row("qelAcqOpen", openUs);
  row("qelAcqSetChannels (a change, after the open)", firstSetUs);
  row("qelAcqClose", closeUs);
  for (int k = 0; k < kSteps; ++k) row(kStepNames[k], steps[k]);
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
