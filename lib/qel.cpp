// Operations of the master header.
#include "qel.h"

// Hands out a record's stored error and clears it, for any mark within the group.
extern "C" int _mObjGetLastError(mObjInfo* hObj, int* err_) {
  if (hObj == nullptr) return M_ERR_NULL_HANDLE;
  if ((hObj->mark & M_MARK_GROUP_MASK) != M_MARK_GROUP) return M_ERR_MARK;
  *err_ = hObj->error;
  hObj->error = 0;
  return M_OK;
}
