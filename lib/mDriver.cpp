// Driver operations, and the driver life cycle: location, open (loading the card module) and
// close (handing the driver back and releasing the module).
#include "mDriver.h"

#include <cstdio>
#include <type_traits>

#include "mLibDrvr.h"
#include "qelcom.h"
#include "sWin32.h"

namespace {

// Handle check, then the slot; the slot's result unchanged.
template <typename... Args>
int callSlot(DriverInfo* dH, int (*DriverInfo::*slot)(DriverInfo*, Args...),
             std::type_identity_t<Args>... args) {
  if (const int rc = _mObjCheck(dH, M_MARK_DRIVER); rc != M_OK) return rc;
  return (dH->*slot)(dH, args...);
}

// Both handles checked with the driver mark, then the first one's slot.
int callPairSlot(DriverInfo* dH, DriverInfo* dH2,
                 int (*DriverInfo::*slot)(DriverInfo*, DriverInfo*)) {
  if (const int rc = _mObjCheck(dH, M_MARK_DRIVER); rc != M_OK) return rc;
  if (const int rc = _mObjCheck(dH2, M_MARK_DRIVER); rc != M_OK) return rc;
  return (dH->*slot)(dH, dH2);
}

}  // namespace

extern "C" {

int mDriverOpen(DriverInfo* dH, unsigned port, uint32_t mem, int irqNo, int dmaNo) {
  return callSlot(dH, &DriverInfo::Open, port, mem, irqNo, dmaNo);
}
int mDriverClose(DriverInfo* dH) { return callSlot(dH, &DriverInfo::Close); }
int mDriverConfig(DriverInfo* dH, int config, int para) {
  return callSlot(dH, &DriverInfo::Config, config, para);
}
int mDriverGetConfig(DriverInfo* dH, int config, int* para) {
  return callSlot(dH, &DriverInfo::GetConfig, config, para);
}
int mDriverAttachDriver(DriverInfo* dH, DriverInfo* dH2) {
  return callPairSlot(dH, dH2, &DriverInfo::AttachDriver);
}
int mDriverDetachDriver(DriverInfo* dH, DriverInfo* dH2) {
  return callPairSlot(dH, dH2, &DriverInfo::DetachDriver);
}

int mDriverGetCard(DriverInfo* dH, CardInfo** cH_) {
  if (const int rc = _mObjCheck(dH, M_MARK_DRIVER); rc != M_OK) return rc;
  *cH_ = dH->card;
  return M_OK;
}

int mDriverGetStatus(DriverInfo* dH, unsigned* sts_) {
  if (const int rc = _mObjCheck(dH, M_MARK_DRIVER); rc != M_OK) return rc;
  *sts_ = dH->sts;
  return M_OK;
}

int mDriverGetMode(DriverInfo* dH, unsigned* mode_) {
  if (const int rc = _mObjCheck(dH, M_MARK_DRIVER); rc != M_OK) return rc;
  *mode_ = dH->mode;
  return M_OK;
}

CardInfo* _mGetCardFromDriver(void* dH) { return static_cast<DriverInfo*>(dH)->card; }

void _mFormDriverOpenName(unsigned cardType, char name_[M_DRIVER_OPEN_NAME_SIZE]) {
  std::snprintf(name_, M_DRIVER_OPEN_NAME_SIZE, M_DRIVER_OPEN_NAME_FORMAT, cardType);
}

int mLocateDriver(unsigned cardType, int cardNo, DriverInfo** dH_) {
  void* dH = nullptr;
  int ret = M_ERR_FAIL;
  // Any non-zero probe answer (NT, or undeterminable) takes the NT path.
  if (sWin32IsNT() != 0) {
    _mLocateDriverNT(cardType, cardNo, &dH, &ret);
  } else {
    _mLocateDriver95(cardType, cardNo, &dH, &ret);
  }
  if (ret != M_OK) return M_ERR_LOCATE;
  *dH_ = static_cast<DriverInfo*>(dH);
  return M_OK;
}

int mOpenDriver(unsigned cardType, int cardNo, unsigned port, uint32_t mem, int irqNo, int dmaNo,
                DriverInfo** dH_) {
  if (cardNo <= 0) return M_ERR_RANGE;

  DriverInfo* dH = nullptr;
  if (mLocateDriver(cardType, cardNo, &dH) != M_OK) {
    char name[M_DRIVER_OPEN_NAME_SIZE];
    _mFormDriverOpenName(cardType, name);
    DriverLibInfo lib;
    if (mInitLibDrvr(reinterpret_cast<signed char*>(name), &lib) != M_OK) {
      return M_ERR_MODULE_LOAD;
    }
    void* created = nullptr;
    // A module that reports success without a valid driver record would have us write into
    // memory that is not a driver: treat it as a refusal.
    if (mLibDrvrCreateDriver(&lib, cardNo, port, mem, irqNo, dmaNo, &created) != M_OK ||
        _mObjCheck(created, M_MARK_DRIVER) != M_OK) {
      (void)mEndLibDrvr(&lib);
      return M_ERR_OPEN;
    }
    dH = static_cast<DriverInfo*>(created);
    // The load reference now belongs to the driver; the local record is dropped without an end.
    dH->handleDLL = lib.libInfo.hDll;
  }

  // A driver created above that refuses to open stays in its module with its load reference.
  if (mDriverOpen(dH, port, mem, irqNo, dmaNo) != M_OK) return M_ERR_OPEN;
  *dH_ = dH;
  return M_OK;
}

int mCloseDriver(DriverInfo* dH) {
  if (const int rc = _mObjCheck(dH, M_MARK_DRIVER); rc != M_OK) return rc;
  if (mDriverClose(dH) != M_OK) return M_ERR_DRIVER_CLOSE;
  if ((dH->sts & (M_STS_OPEN | M_STS_KEEP)) != 0) return M_OK;

  char name[M_DRIVER_OPEN_NAME_SIZE];
  _mFormDriverOpenName(dH->type, name);
  DriverLibInfo lib;
  if (_mLocateLibDrvr(reinterpret_cast<signed char*>(name), &lib) != M_OK) {
    return M_ERR_MODULE_CLOSE;
  }
  // Taken before the module frees the driver record.
  lib.libInfo.hDll = static_cast<HMODULE>(dH->handleDLL);
  (void)mLibDrvrCloseDriver(&lib, dH);
  (void)mEndLibDrvr(&lib);
  return M_OK;
}

}  // extern "C"
