// boardcheck_e2e.cpp - the self-test tool end to end, as a user runs it: bin/boardcheck started
// against the private kernel host, port and interrupt line typed on its standard input, its
// wall time taken from start to exit, and the times it prints read back from its output.
// Several runs; the figures of the run with the median wall time are reported.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kit_main.h"
#include "latency.h"

extern char** environ;

namespace {

using qelbench::nowNs;

constexpr int kDefaultRuns = 5;
constexpr int kRunTimeoutSec = 60;           // one run of the tool may take this long at most
constexpr const char* kAnswers = "300\n5\n";  // port (hex) and interrupt line of the host's card
constexpr const char* kOkLine = "KQ7420 Self Test OK";

// One line of the tool's output that carries a "min usec - max usec" pair.
struct TimeLine {
  const char* key;     // counter prefix
  const char* marker;  // text that tells the line
  int occurrence;      // which line with that marker (the output test prints one per output)
};

constexpr std::array<TimeLine, 5> kTimeLines = {{
    {"ain_1ch", "Channel 0 Input Time", 0},
    {"ain_all", "All Channels", 0},
    {"aout1", "Output Time", 0},
    {"aout2", "Output Time", 1},
    {"interrupt", "Interrupt Response time", 0},
}};

struct Run {
  bool finished = false;  // exited on its own within the time-out
  int exitStatus = -1;
  double wallMs = 0;
  std::string out;
};

// Starts the tool with its answers on standard input and collects its output until it exits.
Run runTool(const std::string& exe) {
  Run run;
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return run;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return run;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  std::string name = "boardcheck";
  char* argv[] = {name.data(), nullptr};
  pid_t pid = -1;
  int64_t t0 = nowNs();
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return run;
  }
  qelbench::watchPeer(pid);
  ssize_t w = write(in[1], kAnswers, std::char_traits<char>::length(kAnswers));
  (void)w;  // a tool that exits before reading its answers shows in its status
  close(in[1]);
  const int64_t deadline = t0 + kRunTimeoutSec * qelbench::kNsPerSec;
  std::array<char, 4096> buf{};
  for (;;) {
    int64_t left = deadline - nowNs();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left / 1000000) + 1) <= 0) continue;
    ssize_t r = read(out[0], buf.data(), buf.size());
    if (r <= 0) break;
    run.out.append(buf.data(), static_cast<size_t>(r));
  }
  close(out[0]);
  int status = 0;
  if (nowNs() >= deadline) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    waitpid(pid, &status, 0);
    run.finished = true;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  run.wallMs = static_cast<double>(nowNs() - t0) / 1e6;
  qelbench::unwatchPeer(pid);
  return run;
}

// The "a usec - b usec" pair of the n-th line holding marker; false when there is none.
bool parsePair(const std::string& out, const TimeLine& tl, double* lo, double* hi) {
  size_t pos = 0;
  for (int seen = 0;; ++seen) {
    pos = out.find(tl.marker, pos);
    if (pos == std::string::npos) return false;
    if (seen == tl.occurrence) break;
    pos += 1;
  }
  size_t eol = out.find('\n', pos);
  std::string line = out.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
  size_t t = line.find("Time");
  if (t == std::string::npos) t = line.find("time");
  if (t == std::string::npos) return false;
  unsigned a = 0;
  unsigned b = 0;
  if (std::sscanf(line.c_str() + t, "%*s %u usec - %u usec", &a, &b) != 2) return false;
  *lo = a;
  *hi = b;
  return true;
}

void Boardcheck(benchmark::State& state) {
  const int runs = qelbench::runConfig().samples > 0 ? qelbench::runConfig().samples : kDefaultRuns;
  qelbench::WatchdogScope wd(runs * kRunTimeoutSec + 10);
  state.SetLabel("boardcheck end to end (" + std::to_string(runs) + " runs)");
  if (!qelbench::requireHost(state)) return;
  const std::string exe = qelbench::programDir() + "/boardcheck";
  if (access(exe.c_str(), X_OK) != 0) {
    state.SkipWithError("not available: boardcheck not built");
    return;
  }
  std::vector<Run> all;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) all.push_back(runTool(exe));
  }
  const std::string& logDir = qelbench::runConfig().logDir;
  for (size_t i = 0; i < all.size() && !logDir.empty(); ++i) {
    std::ofstream(logDir + "/boardcheck-run" + std::to_string(i + 1) + ".txt") << all[i].out;
  }
  int ok = 0;
  std::vector<double> walls;
  for (const Run& r : all) {
    if (r.finished && r.exitStatus == 0 && r.out.find(kOkLine) != std::string::npos) ++ok;
    walls.push_back(r.wallMs);
  }
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return walls[a] < walls[b]; });
  const Run& median = all[order[order.size() / 2]];
  state.counters["runs"] = static_cast<double>(all.size());
  state.counters["ok_runs"] = ok;
  state.counters["wall_ms_min"] = walls[order.front()];
  state.counters["wall_ms_median"] = median.wallMs;
  state.counters["wall_ms_max"] = walls[order.back()];
  state.counters["median_run_exit"] = median.exitStatus;
  for (const TimeLine& tl : kTimeLines) {
    double lo = 0;
    double hi = 0;
    if (!parsePair(median.out, tl, &lo, &hi)) continue;
    state.counters[std::string(tl.key) + "_min_us"] = lo;
    state.counters[std::string(tl.key) + "_max_us"] = hi;
  }
  if (ok != static_cast<int>(all.size())) {
    state.SkipWithError(("boardcheck failed in " + std::to_string(all.size() - ok) + " of " +
                         std::to_string(all.size()) + " runs")
                            .c_str());
  }
}

void registerAll() {
  benchmark::RegisterBenchmark("boardcheck/end_to_end", Boardcheck)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) { return qelbench::kitBenchMain(argc, argv, {}, registerAll); }
