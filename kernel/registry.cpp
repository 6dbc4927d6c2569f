// registry.cpp - resource registrations, conflicts and listing.
#include "registry.h"

#include <algorithm>
#include <limits>

#include "protocol.h"

namespace qelk {

// Keeps claimed resource ranges in one map ordered by id and answers whether a new claim clashes
// and what holds a range. add and check compare ranges through rangesOverlap, whose 64-bit ends
// keep a range near the int32 limit from wrapping. A size of 0 or less covers one unit, and ranges
// that merely touch are apart: 10 with size 2 and 12 with size 1 do not overlap.
bool rangesOverlap(int32_t d1, int32_t s1, int32_t d2, int32_t s2) {
  int64_t a0 = d1, a1 = a0 + std::max<int64_t>(s1, 1);
  int64_t b0 = d2, b1 = b0 + std::max<int64_t>(s2, 1);
  return a0 < b1 && b0 < a1;
}

ResResult Registry::add(uint64_t owner, int32_t type, int32_t data, int32_t size, bool shared) {
  for (const auto& [id, e] : entries_) {
    if (e.type != type || !rangesOverlap(e.data, e.size, data, size)) continue;
    // One exclusive side is enough to refuse; shared against shared passes.
    if (!shared || !e.shared) return {kResConflict, 0, 0, 0};
  }
  size_t mine = static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [owner](const auto& p) { return p.second.owner == owner; }));
  // Tested before ++lastId_, so a refused claim uses up no id.
  if (entries_.size() >= kMaxEntries || mine >= kMaxPerOwner || lastId_ == std::numeric_limits<int32_t>::max())
    return {kResFull, 0, 0, 0};
  ResEntry e{++lastId_, type, data, size, shared, owner};
  entries_[e.id] = e;
  return {kResOk, e.id, data, size};
}

ResResult Registry::check(int32_t type, int32_t data, int32_t size) const {
  ResResult r;
  for (const auto& [id, e] : entries_) {
    if (e.type != type || !rangesOverlap(e.data, e.size, data, size)) continue;
    // The map runs in id order, so this keeps the oldest overlapping entry.
    if (r.cnt == 0) {
      r.id = e.id;
      r.data = e.data;
      r.size = e.size;
    }
    ++r.cnt;
  }
  return r;
}

ResResult Registry::list(int32_t type, int32_t index) const {
  if (index < 0) return {kResNotFound, 0, 0, 0};
  int32_t i = 0;
  for (const auto& [id, e] : entries_) {
    if (e.type != type) continue;
    if (i++ == index) return {kResOk, e.id, e.data, e.size};
  }
  return {kResNotFound, 0, 0, 0};
}

void Registry::removeOwner(uint64_t owner) {
  std::erase_if(entries_, [owner](const auto& p) { return p.second.owner == owner; });
}

std::optional<ResEntry> Registry::exclusiveHolder(int32_t type, int64_t value) const {
  for (const auto& [id, e] : entries_) {
    if (e.type != type || e.shared) continue;
    int64_t lo = e.data, hi = lo + std::max<int64_t>(e.size, 1);
    if (value >= lo && value < hi) return e;
  }
  return std::nullopt;
}

}  // namespace qelk
