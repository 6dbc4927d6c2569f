// kit_request.cpp - one request of the kit to the kernel host and back: a DeviceIoControl
// time-count request on the command driver, and the command that every register access of the
// card module is, mNtdComdPortInWord on the simulated card's status register.
#include <cstdint>

#include "kit_card.h"
#include "kit_main.h"
#include "latency.h"
#include "qel.h"

namespace {

using qelbench::timeEach;

constexpr int kDefaultSamples = 20000;
constexpr int kCapSeconds = 120;
constexpr int kPortSize = 1;                  // one 16-bit register, as the card module moves it
constexpr unsigned kEmptyBusWord = 0xFFFF;    // what a port without a card reads

void IoctlTimeCount(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSeconds);
  state.SetLabel("DeviceIoControl time-count request to the command driver");
  if (!qelbench::requireHost(state)) return;
  HANDLE h = CreateNtdControl(M_NTD_COMD_DEVICE);
  if (h == nullptr) {
    qelbench::skipWithCause(state, "cannot open the command driver");
    return;
  }
  ComdNtdTimeCountCtb ctb{};
  DWORD returned = 0;
  timeEach(
      state, qelbench::host().pid(),
      [&] {
        return DeviceIoControl(h, M_NTD_CODE_GET_TIME_COUNT, &ctb, sizeof ctb, &ctb, sizeof ctb,
                               &returned, nullptr) != FALSE &&
               returned == sizeof ctb;
      },
      "time-count request failed");
  CloseNtdControl(h);
}

void PortInWord(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSeconds);
  state.SetLabel("mNtdComdPortInWord, status register of the simulated card");
  if (!qelbench::requireHost(state)) return;
  NtdInfo* ntd = nullptr;
  int rc = mCreateNtdComd(&ntd);
  if (rc != M_OK) {
    qelbench::skipWithCause(state, ("mCreateNtdComd failed: " + std::to_string(rc)).c_str());
    return;
  }
  unsigned v = 0;
  if (mNtdComdPortInWord(ntd, qelbench::kCardPort, kPortSize, &v) != M_OK || v == kEmptyBusWord) {
    qelbench::skipWithCause(state, "no simulated card answers at its port");
    mDeleteNtd(ntd);
    return;
  }
  timeEach(
      state, qelbench::host().pid(),
      [&] { return mNtdComdPortInWord(ntd, qelbench::kCardPort, kPortSize, &v) == M_OK; },
      "port request failed");
  mDeleteNtd(ntd);
}

void registerAll() {
  const int n = qelbench::sampleCount(kDefaultSamples);
  benchmark::RegisterBenchmark("kit/ioctl_time_count", IoctlTimeCount)
      ->Iterations(n)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("kit/port_in_word", PortInWord)
      ->Iterations(n)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) { return qelbench::kitBenchMain(argc, argv, {}, registerAll); }
