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

void _mNoteRequestFailure() {
  if (GetLastError() == ERROR_BROKEN_PIPE) lost.store(true);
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
