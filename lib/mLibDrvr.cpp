// Card-module records with the three driver entry points.
#include "mLibDrvr.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Entry point by ordinal, through void (*)(void) to its own type.
template <class Proc>
Proc entry(HMODULE hMod, int ordinal) {
  // GetProcAddress gives null for an ordinal the module does not export, and the casts keep it
  // null. The wrappers below test for that before calling.
  return reinterpret_cast<Proc>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(hMod, MAKEINTRESOURCE(ordinal))));
}

// Binds entry points 2 to 4 of the module the embedded record holds.
void bindDriverEntries(DriverLibInfo* hL) {
  // Both location and loading fill hMod, so one binding routine serves both kinds of record.
  const HMODULE hMod = hL->libInfo.hMod;
  hL->CreateDriver = entry<mCreateDriverProc>(hMod, M_LIB_ORDINAL_CREATE_DRIVER);
  hL->CloseDriver = entry<mCloseDriverProc>(hMod, M_LIB_ORDINAL_CLOSE_DRIVER);
  hL->LocateDriver = entry<mLocateDriverProc>(hMod, M_LIB_ORDINAL_LOCATE_DRIVER);
}

}  // namespace

extern "C" {

// Takes no load reference: hDll stays null, so mEndLibDrvr refuses such a record unless the caller
// first stores a handle in it, as mCloseDriver does.
int _mLocateLibDrvr(signed char* name, DriverLibInfo* hL) {
  std::memset(hL, 0, sizeof *hL);
  if (_mLocateLib(name, &hL->libInfo) != M_OK) return M_ERR_LOCATE;
  bindDriverEntries(hL);
  return M_OK;
}

// Holds a load reference that mEndLibDrvr gives back. A module lacking some driver entry points
// still succeeds here; the matching wrapper later answers M_ERR_NOT_SUPPORTED.
int mInitLibDrvr(signed char* name, DriverLibInfo* hL) {
  std::memset(hL, 0, sizeof *hL);
  if (mInitLib(name, &hL->libInfo) != M_OK) return M_ERR_INIT;
  bindDriverEntries(hL);
  return M_OK;
}

int mEndLibDrvr(DriverLibInfo* hL) {
  // hL may be null: the embedded record's check in mEndLib refuses it.
  if (mEndLib(reinterpret_cast<LibInfo*>(hL)) != M_OK) return M_ERR_END;
  // mEndLib clears just the embedded record. This also drops the driver entry points, which may
  // now lead into unloaded code.
  std::memset(hL, 0, sizeof *hL);
  return M_OK;
}

int mCreateLibDrvr(signed char* name, DriverLibInfo** hL_) {
  std::unique_ptr<DriverLibInfo> rec;
  try {
    rec = std::make_unique<DriverLibInfo>();
  } catch (const std::bad_alloc&) {
    return M_ERR_NO_MEMORY;
  }
  if (mInitLibDrvr(name, rec.get()) != M_OK) return M_ERR_INIT;
  *hL_ = rec.release();
  return M_OK;
}

int mDeleteLibDrvr(DriverLibInfo* hL) {
  // The embedded LibInfo begins the record, so the library mark identifies the larger record too.
  if (const int rc = _mObjCheck(hL, M_MARK_LIB); rc != M_OK) return rc;
  // If the end is refused, the record is not freed and still belongs to the caller.
  if (mEndLibDrvr(hL) != M_OK) return M_ERR_END;
  std::unique_ptr<DriverLibInfo> owned(hL);  // made by mCreateLibDrvr; freed here
  return M_OK;
}

int mLibDrvrGetVersion(DriverLibInfo* hL, int* ver_) {
  if (const int rc = _mObjCheck(hL, M_MARK_LIB); rc != M_OK) return rc;
  if (hL->libInfo.GetVersion == nullptr) return M_ERR_NOT_SUPPORTED;
  return hL->libInfo.GetVersion(ver_);
}

int mLibDrvrCreateDriver(DriverLibInfo* hL, int cardNo, unsigned portAdr, uint32_t memAdr,
                         int irqNo, int dmaNo, void** dH_) {
  if (const int rc = _mObjCheck(hL, M_MARK_LIB); rc != M_OK) return rc;
  if (hL->CreateDriver == nullptr) return M_ERR_NOT_SUPPORTED;
  // The module's own result code goes back unchanged, so it can differ from the codes used in this
  // library.
  return hL->CreateDriver(cardNo, portAdr, memAdr, irqNo, dmaNo, dH_);
}

int mLibDrvrCloseDriver(DriverLibInfo* hL, void* dH) {
  if (const int rc = _mObjCheck(hL, M_MARK_LIB); rc != M_OK) return rc;
  if (hL->CloseDriver == nullptr) return M_ERR_NOT_SUPPORTED;
  return hL->CloseDriver(dH);
}

int mLibDrvrLocateDriver(DriverLibInfo* hL, int cardNo, void** dH_) {
  if (const int rc = _mObjCheck(hL, M_MARK_LIB); rc != M_OK) return rc;
  if (hL->LocateDriver == nullptr) return M_ERR_NOT_SUPPORTED;
  return hL->LocateDriver(cardNo, dH_);
}

}  // extern "C"
