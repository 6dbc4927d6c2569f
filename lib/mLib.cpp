// Card-module records: one loaded or located module and its version entry point.
#include "mLib.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

LPCSTR moduleName(const signed char* name) { return reinterpret_cast<LPCSTR>(name); }

// Fills a bound record; hDll is null for a record made by location.
void bind(LibInfo* hLib, signed char* name, HMODULE hDll, HMODULE hMod) {
  hLib->ver = M_OBJ_VERSION;
  hLib->mark = M_MARK_LIB;
  hLib->name = name;
  hLib->hDll = hDll;
  hLib->hMod = hMod;
  // Through void (*)(void), the generic function pointer type, to the entry point's own type.
  hLib->GetVersion = reinterpret_cast<mGetVersionProc>(reinterpret_cast<void (*)(void)>(
      GetProcAddress(hMod, MAKEINTRESOURCE(M_LIB_ORDINAL_GET_VERSION))));
}

}  // namespace

extern "C" {

int _mLocateLib(signed char* name, LibInfo* hLib) {
  std::memset(hLib, 0, sizeof *hLib);
  HMODULE hMod = GetModuleHandleA(moduleName(name));
  if (hMod == nullptr) return M_ERR_MODULE_NOT_LOADED;
  bind(hLib, name, nullptr, hMod);
  return M_OK;
}

int mInitLib(signed char* name, LibInfo* hLib) {
  std::memset(hLib, 0, sizeof *hLib);
  HMODULE hDll = LoadLibraryA(moduleName(name));
  if (hDll == nullptr) return M_ERR_MODULE_LOAD;
  HMODULE hMod = GetModuleHandleA(moduleName(name));
  if (hMod == nullptr) {
    FreeLibrary(hDll);
    return M_ERR_MODULE_NOT_LOADED;
  }
  bind(hLib, name, hDll, hMod);
  return M_OK;
}

int mEndLib(LibInfo* hLib) {
  if (const int rc = _mObjCheck(hLib, M_MARK_LIB); rc != M_OK) return rc;
  if (hLib->hDll == nullptr) return M_ERR_NO_RESOURCE;
  FreeLibrary(hLib->hDll);
  std::memset(hLib, 0, sizeof *hLib);
  return M_OK;
}

int mCreateLib(signed char* name, LibInfo** hLib_) {
  std::unique_ptr<LibInfo> rec;
  try {
    rec = std::make_unique<LibInfo>();
  } catch (const std::bad_alloc&) {
    return M_ERR_NO_MEMORY;
  }
  if (mInitLib(name, rec.get()) != M_OK) return M_ERR_INIT;
  *hLib_ = rec.release();
  return M_OK;
}

int mDeleteLib(LibInfo* hLib) {
  if (const int rc = _mObjCheck(hLib, M_MARK_LIB); rc != M_OK) return rc;
  if (mEndLib(hLib) != M_OK) return M_ERR_END;
  std::unique_ptr<LibInfo> owned(hLib);  // made by mCreateLib; freed here
  return M_OK;
}

int mLibGetVersion(LibInfo* hLib, int* ver_) {
  if (const int rc = _mObjCheck(hLib, M_MARK_LIB); rc != M_OK) return rc;
  if (hLib->GetVersion == nullptr) return M_ERR_NOT_SUPPORTED;
  return hLib->GetVersion(ver_);
}

}  // extern "C"
