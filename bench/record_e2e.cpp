// record_e2e.cpp - qel-record as a user runs it, against the private kernel host: one channel
// and sixteen channels at the 10 us clock to HDF5, and a 1 kHz recording for its idle cost.
// Frames lost come from the recorder's summary; CPU of the recorder (all its threads, from
// wait4) and of the host, per million samples and as a share of one core.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit_main.h"
#include "latency.h"

// Runs the recorder as a child process once for each entry of a case table and turns what it
// leaves behind into benchmark counters. The temporary directory, output path and argument list
// are prepared before the measuring loop. The loop spawns the child, waits for it, then combines
// its exit status, resource usage and stderr text. Host CPU is the difference between two readings
// taken around the child's life, so it covers the recorder's startup and shutdown as well as the
// recording.
extern char** environ;

namespace {

using qelbench::kNsPerSec;
using qelbench::nowNs;

constexpr int kDefaultSeconds = 60;
constexpr int kSlackSeconds = 120;  // watchdog beyond the recording's length
constexpr double kMega = 1e6;

struct Case {
  const char* name;
  const char* channels;
  // Must equal the number of channels that the text in channels selects: the text goes to the
  // recorder, while this number alone scales the sample counts.
  int nch;
  double rateHz;
  const char* label;
};

constexpr Case kCases[] = {
    {"record/1ch_10us_hdf5", "0", 1, 100000, "qel-record 1 channel at the 10 us clock (100 kS/s) to HDF5"},
    {"record/16ch_10us_hdf5", "0-15", 16, 100000, "qel-record 16 channels at the 10 us clock (1.6 MS/s) to HDF5"},
    {"record/1ch_1khz_hdf5", "0", 1, 1000, "qel-record 1 channel at 1 kHz to HDF5: the idle cost"},
};

// User plus system time, with seconds and microseconds summed apart: 1.6 s user and 0.7 s system
// give 1 + 1.3 = 2.3.
double cpuSeconds(const rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void Record(benchmark::State& state, const Case& c) {
  const int seconds = qelbench::runConfig().seconds > 0 ? qelbench::runConfig().seconds : kDefaultSeconds;
  qelbench::WatchdogScope wd(seconds + kSlackSeconds);
  state.SetLabel(std::string(c.label) + ", " + std::to_string(seconds) + " s");
  if (!qelbench::requireHost(state)) return;
  const std::string exe = qelbench::programDir() + "/qel-record";
  if (access(exe.c_str(), X_OK) != 0) {
    qelbench::skipWithCause(state, "not available: qel-record not built");
    return;
  }
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/qel-bench-record-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable, zero-terminated
  // copy.
  std::vector<char> dirBuf(tmpl.begin(), tmpl.end());
  dirBuf.push_back('\0');
  if (mkdtemp(dirBuf.data()) == nullptr) {
    qelbench::skipWithCause(state, "mkdtemp failed");
    return;
  }
  const std::string dir = dirBuf.data();
  const std::string out = dir + "/rec.h5";
  const std::string err = dir + "/stderr.txt";
  char rate[32];
  // %g keeps six significant digits, so 100000 is passed as "100000", but a rate of 1000000 would
  // become "1e+06".
  std::snprintf(rate, sizeof rate, "%g", c.rateHz);
  std::vector<std::string> args = {exe, "-q", "-c", c.channels, "-r", rate, "-d", std::to_string(seconds), "-o", out};

  for (auto _ : state) {
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int64_t host0 = qelbench::host().cpuNs();
    const int64_t t0 = nowNs();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      qelbench::skipWithCause(state, "cannot start qel-record");
      break;
    }
    qelbench::watchPeer(pid);
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    // Once wait4 has reaped the child, the system may give its pid to another process, so the
    // watch ends here.
    qelbench::unwatchPeer(pid);
    const int64_t t1 = nowNs();
    const int64_t host1 = qelbench::host().cpuNs();
    std::ifstream f(err);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    // A child ended by a signal gets -1 and so takes the failure branch below.
    const int status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // -q prints a summary only when frames were lost: "...; lost N (...)"
    std::smatch m;
    double lost = 0;
    if (std::regex_search(text, m, std::regex("; lost ([0-9]+)"))) lost = std::stod(m[1].str());
    // Status 3 still yields counters, and exit_status shows it beside them.
    if (status != 0 && status != 3) {
      qelbench::skipWithCause(state, ("qel-record failed (status " + std::to_string(status) + "): " + text).c_str());
      break;
    }
    const double wall = static_cast<double>(t1 - t0) / kNsPerSec;
    // Nominal figures from rate and length, not counted: 16 channels for 60 s make 6,000,000
    // frames and 96,000,000 samples.
    const double frames = c.rateHz * seconds;
    const double samples = frames * c.nch;
    const double recCpu = cpuSeconds(ru);
    // -1 marks an unavailable host reading and is carried into the derived host counters.
    const double hostCpu = host0 >= 0 && host1 >= 0 ? static_cast<double>(host1 - host0) / kNsPerSec : -1;
    std::error_code ec;
    state.counters["seconds"] = seconds;
    state.counters["wall_s"] = wall;
    state.counters["frames"] = frames;
    state.counters["samples"] = samples;
    state.counters["lost_frames"] = lost;
    state.counters["exit_status"] = status;
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(out, ec)) / kMega;
    state.counters["recorder_cpu_s"] = recCpu;
    state.counters["host_cpu_s"] = hostCpu;
    state.counters["recorder_pct"] = 100 * recCpu / seconds;
    state.counters["host_pct"] = hostCpu >= 0 ? 100 * hostCpu / seconds : -1;
    // Milliseconds of CPU per million samples: 4.8 s over 96 million samples gives 50.
    state.counters["recorder_ms_per_msample"] = 1000 * recCpu / (samples / kMega);
    state.counters["host_ms_per_msample"] = hostCpu >= 0 ? 1000 * hostCpu / (samples / kMega) : -1;
  }
  std::error_code ec;
  // The failure breaks in the loop also arrive here, so the directory is removed after a failed
  // run too.
  std::filesystem::remove_all(dir, ec);
}

void registerAll() {
  // The lambda keeps a reference to the table entry, which is valid when the benchmark runs later
  // because kCases has static storage.
  for (const auto& c : kCases)
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { Record(s, c); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) { return qelbench::kitBenchMain(argc, argv, {}, registerAll); }
