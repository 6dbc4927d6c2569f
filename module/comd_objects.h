/* comd_objects.h - what the card module's port-access and resource objects share: each owns a
 * command-driver channel of its own, begins and ends the same way, and looks at every failed
 * command for a broken channel (host_loss.h). */
#ifndef KQ7420_COMD_OBJECTS_H
#define KQ7420_COMD_OBJECTS_H

#include <stdint.h>

#include <cstring>

#include "host_loss.h"
#include "module_state.h"
#include "mNtdComd.h"

namespace kq {

inline constexpr uint32_t kComdMinorMin = 0x02;  // command driver: 2.02 or later

// Runs one command and returns its result unchanged; a failure is looked at for a broken
// channel (the error is cleared first, so an old one is not taken for this command's).
template <typename Command>
int noted(Command command) {
  SetLastError(ERROR_SUCCESS);
  const int rc = command();
  if (rc < 0) _mNoteRequestFailure();
  return rc;
}

// Zeroes the record and gives it a command-driver channel of its own.  accept(channel) may
// refuse the channel with a status: the channel is deleted and the record stays zero.
template <typename Obj, typename Accept>
int initObject(Obj* obj, uint32_t mark, Accept accept) {
  std::memset(obj, 0, sizeof *obj);
  NtdInfo* ntd = nullptr;
  if (mCreateNtdComd(&ntd) != M_OK || ntd == nullptr) return M_ERR_OPEN;
  if (const int rc = accept(ntd); rc != M_OK) {
    (void)mDeleteNtd(ntd);
    return rc;
  }
  obj->hNtd = ntd;
  obj->mark = mark;
  obj->ver = M_OBJ_VERSION;
  return M_OK;
}

// Checks the object, closes its channel and clears the record.
template <typename Obj>
int endObject(Obj* obj, uint32_t mark) {
  if (const int rc = _mObjCheck(obj, mark); rc != M_OK) return rc;
  if (mDeleteNtd(obj->hNtd) != M_OK) return M_ERR_END;
  std::memset(obj, 0, sizeof *obj);
  return M_OK;
}

}  // namespace kq

#endif
