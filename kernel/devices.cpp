// devices.cpp - the device table and the version request all devices share.
#include "devices.h"

#include "host_context.h"

#include <strings.h>


namespace qelk {

namespace {

constexpr Device kDevices[] = {
    {M_NTD_COMD_DEVICE, ntdCommands, &Options::ntdVersion, false},
    {M_VXD_COMD_DEVICE, vxdCommands, &Options::vxdVersion, true},
    {M_CARD_DEV_DEVICE, cardCommands, &Options::cardVersion, false},
};

}  // namespace

const Device* findDevice(const char* name) {
  for (const Device& d : kDevices)
    if (strcasecmp(name, d.name) == 0) return &d;
  return nullptr;
}

// Answers the device's version word.  The Windows 95 block is laid out as the NT one.
void getVersion(Call& c) {
  NtdGetVerCtb b{};
  if (!c.take(b)) return;
  b.version = static_cast<int32_t>(c.host.options().*(c.client.device->version));
  c.give(b);
}

}  // namespace qelk
