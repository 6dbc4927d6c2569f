// The handle check, written once for every record family of the kit.
#include "mObj.h"

#include "mUnit.h"

extern "C" {

// Vets a record by mark and version before its other fields are used; unit handles also have their
// type and unit version tested.
int _mObjVersionOk(int32_t ver) {
  const auto v = static_cast<uint32_t>(ver);
  // 0x0210 and 0x02FF pass, 0x020F and 0x0310 fail; bits above the low 16 are ignored.
  return ((v >> 8) & 0xFFu) == 0x02u && (v & 0xFFu) >= 0x10u;
}

int _mObjCheck(const void* h, uint32_t mark) {
  if (h == nullptr) return M_ERR_NULL_HANDLE;
  const auto* obj = static_cast<const mObjInfo*>(h);
  if (obj->mark != mark) return M_ERR_MARK;
  if (!_mObjVersionOk(obj->ver)) return M_ERR_VERSION;
  return M_OK;
}

int _mObjCheckUnit(const void* uH, uint32_t unitType) {
  if (const int rc = _mObjCheck(uH, M_MARK_UNIT); rc != M_OK) return rc;
  const auto* unit = static_cast<const UnitInfo*>(uH);
  if (unit->type != unitType) return M_ERR_UNIT_TYPE;
  if (!_mObjVersionOk(unit->unitVer)) return M_ERR_VERSION;
  return M_OK;
}

}  // extern "C"
