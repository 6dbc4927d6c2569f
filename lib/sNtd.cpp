// Raw NT device channel: one synchronous device I/O control request per call.
#include "sNtd.h"

#include "sWin32.h"

extern "C" {

HANDLE CreateNtdControl(const char* ntdName) {
  // Only the Windows 95 family is refused: an undeterminable platform is taken for NT.
  if (sWin32IsNT() == S_WIN32_FAMILY_95) return nullptr;
  char path[S_WIN32_DEVICE_PATH_SIZE];
  if (!_sWin32DevicePath(ntdName, path)) return nullptr;
  // The command set needs no read or write access.
  HANDLE h = CreateFileA(path, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return h;
}

int CloseNtdControl(HANDLE hNtd) {
  if (hNtd == nullptr) return S_NTD_FAIL;
  CloseHandle(hNtd);
  return S_NTD_OK;
}

int CallNtdControl(HANDLE hNtd, uint32_t control, void* ctb, uint32_t ctbSize) {
  if (hNtd == nullptr) return S_NTD_FAIL;
  DWORD returned = 0;
  if (DeviceIoControl(hNtd, control, ctb, ctbSize, ctb, ctbSize, &returned, nullptr) != TRUE)
    return S_NTD_FAIL;
  return S_NTD_OK;
}

int CallNtdControl2(HANDLE hNtd, uint32_t control, void* ctb, uint32_t inSize, uint32_t outSize) {
  if (hNtd == nullptr) return S_NTD_FAIL;
  DWORD returned = 0;
  if (DeviceIoControl(hNtd, control, ctb, inSize, ctb, outSize, &returned, nullptr) != TRUE)
    return S_NTD_FAIL;
  return static_cast<int>(returned);
}

}  // extern "C"
