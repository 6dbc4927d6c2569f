// The card module's resource object: its own command-driver channel (of an accepted version)
// for registering and deleting the card's resources.
#include <cstring>

#include "comd_objects.h"

namespace kq {

int mInitResourceAccess(ResourceAccessInfo* obj) {
  std::memset(obj, 0, sizeof *obj);
  NtdInfo* ntd = nullptr;
  if (mCreateNtdComd(&ntd) != M_OK || ntd == nullptr) return M_ERR_OPEN;
  int ver = 0;
  if (mNtdGetVersion(ntd, &ver) != M_OK) {
    (void)mDeleteNtd(ntd);
    return M_ERR_FAIL;
  }
  const auto v = static_cast<uint32_t>(ver);
  if ((v & kVersionMajorMask) != kVersionMajor2 || (v & kVersionMinorMask) < kComdMinorMin) {
    (void)mDeleteNtd(ntd);
    return M_ERR_KERNEL_VERSION;
  }
  obj->hNtd = ntd;
  obj->mark = M_MARK_RESOURCE;
  obj->ver = M_OBJ_VERSION;
  return M_OK;
}

int mEndResourceAccess(ResourceAccessInfo* obj) { return endObject(obj, M_MARK_RESOURCE); }

int mResourceAccessRegister(ResourceAccessInfo* obj, int type, int data, int size, int share,
                            int* id_) {
  if (const int rc = _mObjCheck(obj, M_MARK_RESOURCE); rc != M_OK) return rc;
  return noted([&] { return mNtdComdRegisterResource(obj->hNtd, type, data, size, share, id_); });
}

int mResourceAccessDelete(ResourceAccessInfo* obj, int id) {
  if (const int rc = _mObjCheck(obj, M_MARK_RESOURCE); rc != M_OK) return rc;
  return noted([&] { return mNtdComdDeleteResource(obj->hNtd, id); });
}

}  // namespace kq
