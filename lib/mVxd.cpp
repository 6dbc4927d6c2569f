// Windows 95 channel records: the Vxd family of the init/end/create/delete pattern.
#include "mVxd.h"

#include <cstring>
#include <memory>
#include <new>

#include "sVxd.h"

extern "C" {

// Opens, closes and queries a device channel kept in a caller-supplied or heap-allocated record.
// Init stamps mark and version only after the open succeeds, so a failed record stays zeroed and
// the later calls refuse it. Create must be paired with delete, and init with end.
int mInitVxd(const char* vxdname, VxdInfo* vH) {
  std::memset(vH, 0, sizeof *vH);
  HANDLE h = CreateVxdControl(vxdname);
  if (h == nullptr) return M_ERR_OPEN;
  vH->mark = M_MARK_VXD;
  vH->ver = M_OBJ_VERSION;
  vH->name = vxdname;
  vH->hVxd = h;
  return M_OK;
}

int mEndVxd(VxdInfo* vH) {
  if (const int rc = _mObjCheck(vH, M_MARK_VXD); rc != M_OK) return rc;
  if (CloseVxdControl(vH->hVxd) != S_VXD_OK) return M_ERR_END;
  // Zeroing drops the mark and version, so a second end fails the handle check instead of closing
  // twice.
  std::memset(vH, 0, sizeof *vH);
  return M_OK;
}

int mCreateVxd(const char* vxdname, VxdInfo** vH_) {
  std::unique_ptr<VxdInfo> rec;
  try {
    rec = std::make_unique<VxdInfo>();
  } catch (const std::bad_alloc&) {
    return M_ERR_NO_MEMORY;
  }
  // On failure rec frees the record, and vH_ is left unwritten.
  if (mInitVxd(vxdname, rec.get()) != M_OK) return M_ERR_INIT;
  *vH_ = rec.release();
  return M_OK;
}

int mDeleteVxd(VxdInfo* vH) {
  if (const int rc = _mObjCheck(vH, M_MARK_VXD); rc != M_OK) return rc;
  if (mEndVxd(vH) != M_OK) return M_ERR_END;
  // Ownership is taken only after a successful end; otherwise the record stays allocated and the
  // caller still holds it.
  std::unique_ptr<VxdInfo> owned(vH);  // made by mCreateVxd; freed here
  return M_OK;
}

int mVxdGetVersion(VxdInfo* vH, int* ver_) {
  if (const int rc = _mObjCheck(vH, M_MARK_VXD); rc != M_OK) return rc;
  VxdGetVerCtb ctb{};
  if (CallVxdControl(vH->hVxd, M_VXD_CODE_GET_VERSION, &ctb, sizeof ctb) != S_VXD_OK)
    return M_ERR_FAIL;
  *ver_ = ctb.version;
  return M_OK;
}

}  // extern "C"
