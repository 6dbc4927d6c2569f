// Timer counter: the command driver's time count over the running platform's channel.
#include "mTmrCntr.h"

#include <cstring>
#include <memory>
#include <new>

#include "mNtdComd.h"
#include "mVxdComd.h"
#include "sWin32.h"

namespace {

constexpr unsigned kMicrosecondsPerMillisecond = 1000;

// One time-count request over the channel the record holds.
int readCount(const TmrCntrInfo* t, unsigned* count_, unsigned* freq_) {
  return t->flagNT ? mNtdComdGetTimeCount(t->hDriverNT, count_, freq_)
                   : mVxdComdGetTimeCount(t->hDriver95, count_, freq_);
}

int deleteChannel(const TmrCntrInfo* t) {
  return t->flagNT ? mDeleteNtd(t->hDriverNT) : mDeleteVxd(t->hDriver95);
}

}  // namespace

extern "C" {

int mInitTmrCntr(TmrCntrInfo* hTmrCntr) {
  std::memset(hTmrCntr, 0, sizeof *hTmrCntr);
  // An undeterminable platform takes the NT path.
  hTmrCntr->flagNT = sWin32IsNT() != S_WIN32_FAMILY_95 ? 1 : 0;
  const int opened = hTmrCntr->flagNT ? mCreateNtdComd(&hTmrCntr->hDriverNT)
                                      : mCreateVxdComd(&hTmrCntr->hDriver95);
  if (opened != M_OK) {
    std::memset(hTmrCntr, 0, sizeof *hTmrCntr);
    return M_ERR_OPEN;
  }
  unsigned count = 0;
  unsigned freq = 0;
  if (readCount(hTmrCntr, &count, &freq) != M_OK) {
    deleteChannel(hTmrCntr);
    std::memset(hTmrCntr, 0, sizeof *hTmrCntr);
    return M_ERR_FAIL;
  }
  hTmrCntr->freq = freq;
  hTmrCntr->mark = M_MARK_TMRCNTR;
  hTmrCntr->ver = M_OBJ_VERSION;
  return M_OK;
}

int mEndTmrCntr(TmrCntrInfo* hTmrCntr) {
  if (const int rc = _mObjCheck(hTmrCntr, M_MARK_TMRCNTR); rc != M_OK) return rc;
  if (deleteChannel(hTmrCntr) != M_OK) return M_ERR_END;
  std::memset(hTmrCntr, 0, sizeof *hTmrCntr);
  return M_OK;
}

int mCreateTmrCntr(TmrCntrInfo** hTmrCntrCnt_) {
  std::unique_ptr<TmrCntrInfo> rec;
  try {
    rec = std::make_unique<TmrCntrInfo>();
  } catch (const std::bad_alloc&) {
    return M_ERR_NO_MEMORY;
  }
  if (mInitTmrCntr(rec.get()) != M_OK) return M_ERR_INIT;
  *hTmrCntrCnt_ = rec.release();
  return M_OK;
}

int mDeleteTmrCntr(TmrCntrInfo* hTmrCntr) {
  if (const int rc = _mObjCheck(hTmrCntr, M_MARK_TMRCNTR); rc != M_OK) return rc;
  if (mEndTmrCntr(hTmrCntr) != M_OK) return M_ERR_END;
  std::unique_ptr<TmrCntrInfo> owned(hTmrCntr);  // made by mCreateTmrCntr; freed here
  return M_OK;
}

int mTmrCntrGetCount(TmrCntrInfo* hTmrCntr, unsigned int* count_) {
  if (const int rc = _mObjCheck(hTmrCntr, M_MARK_TMRCNTR); rc != M_OK) return rc;
  unsigned freq = 0;  // delivered with the count; the record keeps the one read at init
  return readCount(hTmrCntr, count_, &freq);
}

int mTmrCntrGetCountFreq(TmrCntrInfo* hTmrCntr, unsigned int* freq_) {
  if (const int rc = _mObjCheck(hTmrCntr, M_MARK_TMRCNTR); rc != M_OK) return rc;
  *freq_ = hTmrCntr->freq;
  return M_OK;
}

int mTmrCntrCountToUSec(TmrCntrInfo* hTmrCntr, unsigned int cnt, unsigned int* usec_) {
  if (const int rc = _mObjCheck(hTmrCntr, M_MARK_TMRCNTR); rc != M_OK) return rc;
  // Below the limit cnt x 1000 + k / 2 stays within 32 bits.
  if (cnt / M_TMRCNTR_COUNT_LIMIT != 0) return M_ERR_OVERFLOW;
  const unsigned k = hTmrCntr->freq / M_TMRCNTR_FREQ_MIN;  // counts per millisecond
  if (k == 0) return M_ERR_FAIL;
  *usec_ = (cnt * kMicrosecondsPerMillisecond + k / 2) / k;
  return M_OK;
}

}  // extern "C"
