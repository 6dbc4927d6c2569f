// drv_tables.cpp - the two command drivers' tables: the version request and every family's
// requests, joined once per command set.
#include <initializer_list>
#include <vector>

#include "devices.h"
#include "drv_commands.h"

namespace qelk {

namespace {

constexpr Command kNtdVersion[] = {{M_NTD_CODE_GET_VERSION, getVersion}};
constexpr Command kVxdVersion[] = {{M_VXD_CODE_GET_VERSION, getVersion}};

std::vector<Command> joined(std::initializer_list<std::span<const Command>> parts) {
  std::vector<Command> all;
  for (std::span<const Command> p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

std::span<const Command> ntdCommands() {
  static const std::vector<Command> table =
      joined({kNtdVersion, ntdTimerCommands(), ntdIntrCommands(), ntdPortCommands(), ntdTimeCommands(),
              ntdResourceCommands(), ntdPciCommands()});
  return table;
}

std::span<const Command> vxdCommands() {
  static const std::vector<Command> table =
      joined({kVxdVersion, vxdTimerCommands(), vxdIntrCommands(), vxdPortCommands(), vxdPciCommands(),
              vxdTimeCommands(), vxdResourceCommands()});
  return table;
}

}  // namespace qelk
