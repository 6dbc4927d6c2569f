// Raw Windows 95 device channel: the block travels as the output buffer only.
#include "sVxd.h"

#include "sWin32.h"

extern "C" {

HANDLE CreateVxdControl(const char* vxdName) {
  // Only a platform known to be of the Windows 95 family has virtual device drivers.
  if (sWin32IsNT() != S_WIN32_FAMILY_95) return nullptr;
  char path[S_WIN32_DEVICE_PATH_SIZE];
  if (!_sWin32DevicePath(vxdName, path)) return nullptr;
  // Opening the driver file loads it; delete-on-close lets the system unload it again.
  HANDLE h = CreateFileA(path, 0, 0, nullptr, OPEN_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return h;
}

int CloseVxdControl(HANDLE hVxD) {
  if (hVxD == nullptr) return S_VXD_FAIL;
  CloseHandle(hVxD);
  return S_VXD_OK;
}

int CallVxdControl(HANDLE hVxD, uint32_t control, void* ctb, uint32_t ctbSize) {
  if (hVxD == nullptr) return S_VXD_FAIL;
  DWORD returned = 0;
  if (DeviceIoControl(hVxD, control, nullptr, 0, ctb, ctbSize, &returned, nullptr) != TRUE)
    return S_VXD_FAIL;
  return S_VXD_OK;
}

}  // extern "C"
