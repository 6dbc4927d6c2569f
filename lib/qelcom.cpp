// Driver location through an already loaded card module, and the listing of the drivers that
// card modules registered with the kernel command driver.
#include "qelcom.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "mLibDrvr.h"
#include "mNtdComd.h"
#include "mVxdComd.h"

namespace {

// Upper bound on the positions read from one registry list, so that a command driver that
// never reports the end of a list cannot hang the walk.
constexpr int kMaxListPositions = 65536;
// The location name carries the low 16 bits of the card type.
constexpr unsigned kLocateTypeMask = 0xFFFFu;

// Binds to the loaded module of the type without loading it and asks it for the driver.
void locateDriver(unsigned type, int no, void** dHandle_, int* ret_) {
  char name[M_DRIVER_LOCATE_NAME_SIZE];
  _mFormDriverLocateName(type, name);
  DriverLibInfo lib;
  if (_mLocateLibDrvr(reinterpret_cast<signed char*>(name), &lib) != M_OK) {
    *ret_ = M_ERR_FAIL;
    return;
  }
  // The located record holds no load reference and is dropped without an end.
  *ret_ = mLibDrvrLocateDriver(&lib, no, dHandle_);
}

// Walks the card-type list, then each card type's list of card numbers, numbering the card
// entries consecutively; list(type, position, &data) is the channel's resource listing.
template <typename ListFn>
void driverList(ListFn list, int index, unsigned* type_, int* no_, int* ret_) {
  *ret_ = M_ERR_FAIL;
  if (index < 0) return;
  // Every card of a type registers its own shared card-type entry, so a type can appear
  // several times in the card-type list; its cards are counted at its first appearance only.
  std::vector<int> seenTypes;
  int running = 0;
  for (int typePos = 0; typePos < kMaxListPositions; ++typePos) {
    int cardType = 0;
    if (list(M_RES_CARD_TYPE, typePos, &cardType) < 0) break;
    if (std::find(seenTypes.begin(), seenTypes.end(), cardType) != seenTypes.end()) continue;
    try {
      seenTypes.push_back(cardType);
    } catch (const std::bad_alloc&) {
      break;
    }
    for (int cardPos = 0; cardPos < kMaxListPositions; ++cardPos) {
      int cardNo = 0;
      if (list(cardType, cardPos, &cardNo) < 0) break;
      if (running == index) {
        *type_ = static_cast<unsigned>(cardType);
        *no_ = cardNo;
        *ret_ = M_OK;
        return;
      }
      ++running;
    }
  }
}

}  // namespace

extern "C" {

void _mFormDriverLocateName(unsigned cardType, char name_[M_DRIVER_LOCATE_NAME_SIZE]) {
  std::snprintf(name_, M_DRIVER_LOCATE_NAME_SIZE, M_DRIVER_LOCATE_NAME_FORMAT,
                cardType & kLocateTypeMask);
}

void _mLocateDriver95(unsigned type, int no, void** dHandle_, int* ret_) {
  locateDriver(type, no, dHandle_, ret_);
}

void _mLocateDriverNT(unsigned type, int no, void** dHandle_, int* ret_) {
  locateDriver(type, no, dHandle_, ret_);
}

void _mGetDriverList95(VxdInfo* hVxd, int index, unsigned* type_, int* no_, int* ret_) {
  driverList(
      [hVxd](int type, int pos, int* data_) {
        int id = 0;
        int size = 0;
        return mVxdComdGetListResource(hVxd, type, pos, &id, data_, &size);
      },
      index, type_, no_, ret_);
}

void _mGetDriverListNT(NtdInfo* hNtd, int index, unsigned* type_, int* no_, int* ret_) {
  driverList(
      [hNtd](int type, int pos, int* data_) {
        int id = 0;
        int size = 0;
        return mNtdComdGetListResource(hNtd, type, pos, &id, data_, &size);
      },
      index, type_, no_, ret_);
}

}  // extern "C"
