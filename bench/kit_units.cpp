// kit_units.cpp - the unit operations an application times, each on its own against the
// simulated card of a private kernel host: a software-triggered conversion of one channel
// (mAinTrigger + _mAinGet, as the self-test measures it), of all channels (mAinTrigger +
// _mAinRead), one output code (_mAoutPut), and the interrupt response (mAinTrigger to the
// return of mHintWaitTrigger).
#include <array>
#include <cstdint>
#include <string>

#include "kit_card.h"
#include "kit_main.h"
#include "latency.h"
#include "qel.h"

namespace {

using qelbench::KitCard;
using qelbench::timeEach;

constexpr int kDefaultSamples = 20000;
constexpr int kCapSeconds = 180;
constexpr int kMaxChannels = 16;       // the card's largest channel count
constexpr int kWaitTimeoutMs = 100;    // the self-test's wait for one interrupt
constexpr unsigned kAoutCodes = 5000;  // output codes ramp 0..4999, as the self-test writes them

// Opens the card for a benchmark; false (benchmark skipped with the reason) when it cannot.
bool openCard(benchmark::State& state, KitCard& card) {
  if (!qelbench::requireHost(state)) return false;
  std::string err = card.open();
  if (err.empty()) return true;
  qelbench::skipWithCause(state, err.c_str());
  return false;
}

bool skipOnFailure(benchmark::State& state, const char* what, int rc) {
  if (rc == M_OK) return false;
  qelbench::skipWithCause(state, (std::string(what) + " failed: " + std::to_string(rc)).c_str());
  return true;
}

void AinGetOne(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSeconds);
  state.SetLabel("mAinTrigger + _mAinGet, 1 channel");
  KitCard card;
  if (!openCard(state, card)) return;
  if (skipOnFailure(state, "mAinSelectChannel", mAinSelectChannel(card.ain, 0, 1))) return;
  if (skipOnFailure(state, "mAinEnable", mAinEnable(card.ain))) return;
  unsigned short v = 0;
  timeEach(
      state, qelbench::host().pid(),
      [&] { return mAinTrigger(card.ain) == M_OK && qelbench::getOneSample(card.ain, &v) == 1; },
      "conversion failed or timed out");
  mAinDisable(card.ain);
}

void AinReadAll(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSeconds);
  KitCard card;
  if (!openCard(state, card)) return;
  int chCnt = 0;
  if (skipOnFailure(state, "mAinGetChannelCount", mAinGetChannelCount(card.ain, &chCnt))) return;
  if (chCnt < 1 || chCnt > kMaxChannels) {
    qelbench::skipWithCause(state, "unexpected channel count");
    return;
  }
  state.SetLabel("mAinTrigger + _mAinRead, " + std::to_string(chCnt) + " channels");
  if (skipOnFailure(state, "mAinSelectChannel", mAinSelectChannel(card.ain, 0, chCnt))) return;
  if (skipOnFailure(state, "mAinEnable", mAinEnable(card.ain))) return;
  std::array<unsigned short, kMaxChannels> buf{};
  timeEach(
      state, qelbench::host().pid(),
      [&] {
        return mAinTrigger(card.ain) == M_OK &&
               qelbench::readSamples(card.ain, chCnt, buf.data()) == chCnt;
      },
      "scan failed or timed out");
  mAinDisable(card.ain);
}

void AoutPut(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSeconds);
  state.SetLabel("_mAoutPut, output 1");
  KitCard card;
  if (!openCard(state, card)) return;
  if (skipOnFailure(state, "mAoutEnable", mAoutEnable(card.aout1))) return;
  unsigned code = 0;
  timeEach(
      state, qelbench::host().pid(),
      [&] {
        code = (code + 1) % kAoutCodes;
        return _mAoutPut(card.aout1, static_cast<unsigned short>(code)) == M_OK;
      },
      "output failed");
  mAoutDisable(card.aout1);
}

void InterruptResponse(benchmark::State& state) {
  qelbench::WatchdogScope wd(kCapSeconds);
  state.SetLabel("mAinTrigger to the return of mHintWaitTrigger, 1 channel");
  KitCard card;
  if (!openCard(state, card)) return;
  if (skipOnFailure(state, "mAinSelectChannel", mAinSelectChannel(card.ain, 0, 1))) return;
  if (skipOnFailure(state, "mAinEnable", mAinEnable(card.ain))) return;
  if (skipOnFailure(state, "arming the interrupt", mUnitControl(card.hint, qelbench::kHintArm))) {
    return;
  }
  unsigned short v = 0;
  // Each conversion's sample is taken, untimed, after the wait, so the card's FIFO never fills.
  timeEach(
      state, qelbench::host().pid(),
      [&] {
        return mAinTrigger(card.ain) == M_OK && mHintWaitTrigger(card.hint, kWaitTimeoutMs) == M_OK;
      },
      "no interrupt within the time-out",
      [&] { return qelbench::getOneSample(card.ain, &v) == 1; });
  mUnitControl(card.hint, qelbench::kHintDisarm);
  mAinDisable(card.ain);
}

void registerAll() {
  const int n = qelbench::sampleCount(kDefaultSamples);
  auto add = [n](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(n)->Unit(benchmark::kMicrosecond);
  };
  add("kit/ain_trigger_get_1ch", AinGetOne);
  add("kit/ain_trigger_read_all", AinReadAll);
  add("kit/aout_put", AoutPut);
  add("kit/interrupt_response", InterruptResponse);
}

}  // namespace

int main(int argc, char** argv) { return qelbench::kitBenchMain(argc, argv, {}, registerAll); }
