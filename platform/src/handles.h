// handles.h - the process-wide handle table behind HANDLE.
//
// A handle is a small integer (never 0, never -1, fits in 32 bits) naming a shared object.
// Every kind of platform object (device, event, console, ...) derives from Object and is
// released by closeHandle; an object stays alive while a caller still holds a lookup result.
#ifndef QELW_HANDLES_H
#define QELW_HANDLES_H

#include <cstdint>
#include <memory>

#include "qelw32.h"

namespace qelw {

struct Object {
  virtual ~Object() = default;
};

// Stores obj under a new handle; nullptr when the table is full or obj is null.
HANDLE insertHandle(std::shared_ptr<Object> obj);

// The object behind h, or null when h names nothing.
std::shared_ptr<Object> lookupObject(HANDLE h);

// The object behind h if it is a T, else null.
template <class T>
std::shared_ptr<T> lookupHandle(HANDLE h) {
  return std::dynamic_pointer_cast<T>(lookupObject(h));
}

// Removes h from the table; false when h names nothing.
bool closeHandle(HANDLE h);

// A handle's 32-bit value and back (handles travel in 32-bit fields of control blocks).
inline uint32_t handleValue(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
inline HANDLE handleFromValue(uint32_t v) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v)); }

}  // namespace qelw

#endif
