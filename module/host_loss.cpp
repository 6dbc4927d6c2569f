// The card module's record of a broken kernel connection, read by every card method; the
// interrupt unit's wait reads it without moduleLock, hence the atomics.
#include "host_loss.h"

#include <atomic>

#include "instance.h"
#include "qelw32.h"

namespace kq {

namespace {

std::atomic<bool> lost{false};
std::atomic<uint32_t> generation{1};

}  // namespace

// A broken connection, or a request that ran out its bound: the platform fails every later
// request on that channel at once, so the card has no kernel any more either way.
void _mNoteRequestFailure() {
  const DWORD e = GetLastError();
  if (e == ERROR_BROKEN_PIPE || e == ERROR_SEM_TIMEOUT) lost.store(true);
}

bool _mChannelsLost() { return lost.load(); }

uint32_t _mChannelGeneration() { return generation.load(); }

void _mChannelsRenewed() {
  generation.fetch_add(1);
  lost.store(false);
}

bool _mCardLost(const CardInstance* inst) {
  return lost.load() || inst->linkGeneration != generation.load();
}

}  // namespace kq
