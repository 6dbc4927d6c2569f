// The card module's resource object: its own command-driver channel (of an accepted version)
// for registering and deleting the card's resources.
#include "comd_objects.h"

namespace kq {

namespace {

// The resource channel asks the command driver for its version once more: 2.02 or later.
int acceptVersion(NtdInfo* ntd) {
  int ver = 0;
  if (mNtdGetVersion(ntd, &ver) != M_OK) return M_ERR_FAIL;
  const auto v = static_cast<uint32_t>(ver);
  if ((v & kVersionMajorMask) != kVersionMajor2 || (v & kVersionMinorMask) < kComdMinorMin) {
    return M_ERR_KERNEL_VERSION;
  }
  return M_OK;
}

}  // namespace

int mInitResourceAccess(ResourceAccessInfo* obj) {
  return initObject(obj, M_MARK_RESOURCE, acceptVersion);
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
