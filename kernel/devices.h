// devices.h - the host's device table: every device a connection can open, with its name, its
// requests, the version it answers and how its requests carry their blocks.
#ifndef QELK_DEVICES_H
#define QELK_DEVICES_H

#include <cstdint>
#include <span>

#include "call.h"
#include "host_options.h"
#include "protocol.h"

namespace qelk {

struct Device {
  const char* name;                          // the contract's device name
  std::span<const Command> (*commands)();    // its requests, by control code
  uint32_t Options::*version;                // the version word it answers
  // Windows 95 style: a request has no input; its block travels as the output buffer's
  // content.  Otherwise the block is the input and the output buffer alike.
  bool blockInOutput;
};

// The device called `name` (in any case), or null.
const Device* findDevice(const char* name);

// The version request every device answers the same way.
void getVersion(Call& c);

// The command sets (drv_tables.cpp, card_device_server.cpp).
std::span<const Command> ntdCommands();
std::span<const Command> vxdCommands();
std::span<const Command> cardCommands();

}  // namespace qelk

#endif
