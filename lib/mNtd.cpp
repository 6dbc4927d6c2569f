// NT channel records: the Ntd family of the init/end/create/delete pattern.
#include "mNtd.h"

#include <cstring>
#include <memory>
#include <new>

#include "sNtd.h"

extern "C" {

// Ties a named NT control channel to a marked record. A record is stamped once its channel is
// open; ending closes the channel and clears the record, while create and delete add heap
// ownership around those two steps. The name pointer is stored as given, so the caller's string
// must live as long as the record's name is used.
int mInitNtd(const char* ntdname, NtdInfo* dH) {
  std::memset(dH, 0, sizeof *dH);
  HANDLE h = CreateNtdControl(ntdname);
  if (h == nullptr) return M_ERR_OPEN;
  dH->mark = M_MARK_NTD;
  dH->ver = M_OBJ_VERSION;
  dH->name = ntdname;
  dH->hNtd = h;
  return M_OK;
}

int mEndNtd(NtdInfo* dH) {
  if (const int rc = _mObjCheck(dH, M_MARK_NTD); rc != M_OK) return rc;
  // A failed close returns before the wipe, so the record keeps its mark and channel.
  if (CloseNtdControl(dH->hNtd) != S_NTD_OK) return M_ERR_END;
  std::memset(dH, 0, sizeof *dH);
  return M_OK;
}

int mCreateNtd(const char* ntdname, NtdInfo** dH_) {
  std::unique_ptr<NtdInfo> rec;
  try {
    rec = std::make_unique<NtdInfo>();
  } catch (const std::bad_alloc&) {
    return M_ERR_NO_MEMORY;
  }
  if (mInitNtd(ntdname, rec.get()) != M_OK) return M_ERR_INIT;
  *dH_ = rec.release();
  return M_OK;
}

int mDeleteNtd(NtdInfo* dH) {
  if (const int rc = _mObjCheck(dH, M_MARK_NTD); rc != M_OK) return rc;
  if (mEndNtd(dH) != M_OK) return M_ERR_END;
  std::unique_ptr<NtdInfo> owned(dH);  // made by mCreateNtd; freed here
  return M_OK;
}

int mNtdGetVersion(NtdInfo* dH, int* ver_) {
  if (const int rc = _mObjCheck(dH, M_MARK_NTD); rc != M_OK) return rc;
  // The zeroed block serves as request and reply; its version is read after success.
  NtdGetVerCtb ctb{};
  if (CallNtdControl(dH->hNtd, M_NTD_CODE_GET_VERSION, &ctb, sizeof ctb) != S_NTD_OK)
    return M_ERR_FAIL;
  *ver_ = ctb.version;
  return M_OK;
}

}  // extern "C"
