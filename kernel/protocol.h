// protocol.h - what the kernel host adds to the device contract it serves.
//
// Three devices: the NT command driver "PXNDRV" (codes 0xC7252000 + 4 x index, the block is
// input and output), the Windows 95 command driver "PXVDRV.VXD" (the code is the index, the
// block travels as the output buffer only) and the card device "KQ7420" (NT-style codes with
// blocks of its own).  Names, codes and blocks are the contract's (devices/); this header
// holds only the meanings the contract leaves to the driver, as this host gives them.
#ifndef QELK_PROTOCOL_H
#define QELK_PROTOCOL_H

#include <cstddef>
#include <cstdint>

#include "dev_card_registers.h"
#include "dev_card_requests.h"
#include "dev_names.h"
#include "dev_ntd_commands.h"
#include "dev_resources.h"
#include "dev_vxd_commands.h"

namespace qelk {

// Win32 error codes answered (qelw32.h has most; these are the ones it lacks).
inline constexpr uint32_t kErrInvalidFunction = 1;  // unknown control code

// One handler serves both command sets where the Windows 95 block is laid out as the NT one.
static_assert(sizeof(VxdGetVerCtb) == sizeof(NtdGetVerCtb));
static_assert(sizeof(ComdVxdResourceCtb) == sizeof(ComdNtdResourceCtb) &&
              offsetof(ComdVxdResourceCtb, cnt) == offsetof(ComdNtdResourceCtb, cnt) &&
              offsetof(ComdVxdResourceCtb, index) == offsetof(ComdNtdResourceCtb, index));
static_assert(sizeof(ComdVxdIntervalCtb) == sizeof(ComdNtdIntervalCtb) &&
              offsetof(ComdVxdIntervalCtb, interval) == offsetof(ComdNtdIntervalCtb, interval));
static_assert(sizeof(ComdVxdTimeCountCtb) == sizeof(ComdNtdTimeCountCtb) &&
              offsetof(ComdVxdTimeCountCtb, freq) == offsetof(ComdNtdTimeCountCtb, freq));

// Resource command results (cnt): callers look at the sign only.
inline constexpr int32_t kResOk = 0;
inline constexpr int32_t kResConflict = -1;  // an overlapping registration refuses it
inline constexpr int32_t kResNotFound = -2;  // no such id, or past the end of a list
inline constexpr int32_t kResDenied = -3;    // the registration belongs to another process
inline constexpr int32_t kResFull = -4;      // registry or id space exhausted

// Timer modes and status bits.
inline constexpr int32_t kTimerOneShot = 0;
inline constexpr int32_t kTimerPeriodic = 1;
inline constexpr int32_t kTimerStsRunning = 0x1;
inline constexpr int32_t kTimerStsExpired = 0x2;

// Interrupt object status bits and bus kinds.
inline constexpr int32_t kIntrStsOccurred = 0x1;
inline constexpr int32_t kBusInternal = 0;
inline constexpr int32_t kBusIsa = 1;

}  // namespace qelk

#endif
