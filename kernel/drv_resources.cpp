// drv_resources.cpp - the command drivers' requests on the resource registry: register,
// delete, check and list, with the same block in both command sets.
#include "registry.h"
#include "drv_commands.h"
#include "qelw32.h"

namespace qelk {

namespace {

bool mayDelete(Call& c, uint64_t owner) {
  if (owner == c.client.id) return true;
  Client* o = c.host.client(owner);
  return o && o->pid == c.client.pid;
}

void resRegister(Call& c) {
  ComdNtdResourceCtb b{};
  if (!c.take(b)) return;
  if (b.size < 0) return c.fail(ERROR_INVALID_PARAMETER);
  ResResult r = c.host.registry().add(c.client.id, b.type, b.data, b.size, b.share != 0);
  b.id = r.id;
  b.cnt = r.cnt;
  c.give(b);
}

// Only the process that made a registration may delete it.
void resDelete(Call& c) {
  ComdNtdResourceCtb b{};
  if (!c.take(b)) return;
  ResResult r = c.host.registry().remove(b.id, [&c](uint64_t owner) { return mayDelete(c, owner); });
  b.cnt = r.cnt;
  c.give(b);
}

void resCheck(Call& c) {
  ComdNtdResourceCtb b{};
  if (!c.take(b)) return;
  if (b.size < 0) return c.fail(ERROR_INVALID_PARAMETER);
  ResResult r = c.host.registry().check(b.type, b.data, b.size);
  b.id = r.id;
  b.cnt = r.cnt;
  c.give(b);
}

// The index-th registration of a type: cnt 0 with its id, data and size; past the end a
// negative cnt with all three 0.
void resList(Call& c) {
  ComdNtdResourceCtb b{};
  if (!c.take(b)) return;
  ResResult r = c.host.registry().list(b.type, b.index);
  b.id = r.id;
  b.data = r.data;
  b.size = r.size;
  b.cnt = r.cnt;
  c.give(b);
}

constexpr Command kNtdResource[] = {
    {M_NTD_CODE_REGISTER_RESOURCE, resRegister},
    {M_NTD_CODE_DELETE_RESOURCE, resDelete},
    {M_NTD_CODE_CHECK_RESOURCE, resCheck},
    {M_NTD_CODE_GET_LIST_RESOURCE, resList},
};

constexpr Command kVxdResource[] = {
    {M_VXD_CODE_REGISTER_RESOURCE, resRegister},
    {M_VXD_CODE_DELETE_RESOURCE, resDelete},
    {M_VXD_CODE_CHECK_RESOURCE, resCheck},
    {M_VXD_CODE_GET_LIST_RESOURCE, resList},
};

}  // namespace

std::span<const Command> ntdResourceCommands() { return kNtdResource; }
std::span<const Command> vxdResourceCommands() { return kVxdResource; }

}  // namespace qelk
