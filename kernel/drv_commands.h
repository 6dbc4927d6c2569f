// drv_commands.h - what the files of the command drivers "PXNDRV" (NT codes) and "PXVDRV.VXD"
// (Windows 95 codes) share: each object family's requests in both command sets, which
// drv_tables.cpp joins into the two devices' tables.  Both sets share the registry, the bus,
// the clock and the families' objects; they differ in codes and block layouts only.
//
// Objects (timers, interrupt objects, interval requests) belong to the connection that made
// them: another connection never sees them, and they go when it closes.
#ifndef QELK_DRV_COMMANDS_H
#define QELK_DRV_COMMANDS_H

#include <cstdint>
#include <span>

#include "bus.h"
#include "call.h"
#include "host_context.h"
#include "protocol.h"

namespace qelk {

// A port number the bus has; 0 is valid where it switches an action off.
inline bool validPort(uint32_t p) { return p <= kMaxPort; }

// Each family's requests: NT codes, then Windows 95 codes.
std::span<const Command> ntdTimeCommands();       // drv_time.cpp
std::span<const Command> vxdTimeCommands();
std::span<const Command> ntdTimerCommands();      // drv_timers.cpp
std::span<const Command> vxdTimerCommands();
std::span<const Command> ntdIntrCommands();       // drv_interrupts.cpp
std::span<const Command> vxdIntrCommands();
std::span<const Command> ntdPortCommands();       // drv_ports.cpp
std::span<const Command> vxdPortCommands();
std::span<const Command> ntdResourceCommands();   // drv_resources.cpp
std::span<const Command> vxdResourceCommands();
std::span<const Command> ntdPciCommands();        // drv_pci.cpp
std::span<const Command> vxdPciCommands();

}  // namespace qelk

#endif
