// owned_objects.h - the objects of one family that connections make: numbered by a family-wide
// id, each belonging to the connection that made it and gone when that connection closes.
#ifndef QELK_OWNED_OBJECTS_H
#define QELK_OWNED_OBJECTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>

namespace qelk {

// T has the members `id` and `owner` (the connection's client id).
template <class T>
class OwnedObjects {
 public:
  // The next id: never 0, never reused; 0 when the id space is exhausted.
  int32_t newId() {
    if (lastId_ == std::numeric_limits<int32_t>::max()) return 0;
    return ++lastId_;
  }
  // A new object under an id from newId().
  T& add(int32_t id, uint64_t owner) {
    T& o = objects_[id];
    o.id = id;
    o.owner = owner;
    return o;
  }
  T* find(int32_t id) {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : &it->second;
  }
  // The object `id` when `owner` made it; another connection's objects are not there for it.
  T* owned(int32_t id, uint64_t owner) {
    T* o = find(id);
    return o && o->owner == owner ? o : nullptr;
  }
  void erase(int32_t id) { objects_.erase(id); }
  size_t countOf(uint64_t owner) const {
    return static_cast<size_t>(std::count_if(objects_.begin(), objects_.end(),
                                             [owner](const auto& p) { return p.second.owner == owner; }));
  }
  void removeOwner(uint64_t owner) {
    std::erase_if(objects_, [owner](const auto& p) { return p.second.owner == owner; });
  }
  const std::map<int32_t, T>& entries() const { return objects_; }

 private:
  std::map<int32_t, T> objects_;
  int32_t lastId_ = 0;
};

}  // namespace qelk

#endif
