// registry.h - the system-wide resource registry shared by both command drivers.
//
// Entries {id, type, data, size, share, owner}.  An exclusive entry conflicts with any entry of
// the same type whose range [data, data + max(size, 1)) overlaps; shared entries coexist with
// shared ones.  Ids are never 0 and never reused while the host runs.  Entries die with the
// client connection that made them.
#ifndef QELK_REGISTRY_H
#define QELK_REGISTRY_H

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "protocol.h"

namespace qelk {

struct ResEntry {
  int32_t id = 0;
  int32_t type = 0;
  int32_t data = 0;
  int32_t size = 0;
  bool shared = false;
  uint64_t owner = 0;  // client id
};

struct ResResult {
  int32_t cnt = 0;  // kResOk or a negative kRes... code
  int32_t id = 0;
  int32_t data = 0;
  int32_t size = 0;
};

class Registry {
 public:
  static constexpr size_t kMaxEntries = 4096;
  static constexpr size_t kMaxPerOwner = 256;

  // Registers unless an overlapping entry refuses it; the result carries the new id.
  ResResult add(uint64_t owner, int32_t type, int32_t data, int32_t size, bool shared);
  // Deletes entry id if mayDelete(owner of the entry) says so.
  template <class MayDelete>
  ResResult remove(int32_t id, MayDelete mayDelete) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return {kResNotFound, 0, 0, 0};
    if (!mayDelete(it->second.owner)) return {kResDenied, 0, 0, 0};
    entries_.erase(it);
    return {};
  }
  // The first entry overlapping the range (id), and how many do (cnt).
  ResResult check(int32_t type, int32_t data, int32_t size) const;
  // The index-th entry of a type, in registration order.
  ResResult list(int32_t type, int32_t index) const;
  // Drops every entry of owner.
  void removeOwner(uint64_t owner);
  // An exclusive entry of this type covering port, held by someone other than owner?
  std::optional<ResEntry> exclusiveHolder(int32_t type, int64_t value) const;

  const std::map<int32_t, ResEntry>& entries() const { return entries_; }

 private:
  std::map<int32_t, ResEntry> entries_;  // by id, which is registration order
  int32_t lastId_ = 0;
};

// Whether two ranges [data, data + max(size, 1)) overlap.
bool rangesOverlap(int32_t d1, int32_t s1, int32_t d2, int32_t s2);

}  // namespace qelk

#endif
