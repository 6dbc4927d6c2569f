// Recording method slots for records built inside a test: every call is logged with its record
// and arguments (as signed 64-bit values, so a 16-bit 0xFFFF shows as 65535, not -1), and the
// slot answers the result the test chose.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace qeltest {

struct SlotCall {
  std::string slot;
  std::vector<int64_t> args;  // the record first, then the slot's arguments in order
};

struct SlotLog {
  std::vector<SlotCall> calls;
  int result = 0;  // what every recording slot answers
  void clear() { calls.clear(); }
};

inline SlotLog& slotLog() {
  static SlotLog log;
  return log;
}

template <typename T>
int64_t asWord(T v) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(v));
  } else {
    return static_cast<int64_t>(v);
  }
}

// A string usable as a template argument, naming the slot in the log.
template <size_t N>
struct SlotName {
  char s[N];
  constexpr SlotName(const char (&a)[N]) { std::copy_n(a, N, s); }
};

template <SlotName Name, typename Fn>
struct Recorder;

template <SlotName Name, typename... Args>
struct Recorder<Name, int(Args...)> {
  static int fn(Args... args) {
    slotLog().calls.push_back({Name.s, {asWord(args)...}});
    return slotLog().result;
  }
};

// Fills a slot with a recording function of the slot's own signature.
template <SlotName Name, typename Slot>
void record(Slot& slot) {
  slot = &Recorder<Name, std::remove_pointer_t<Slot>>::fn;
}

}  // namespace qeltest
