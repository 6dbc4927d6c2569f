/** @file mTmrCntr.h
 * @brief Timer counter: the command driver's free-running time count, in microseconds. */
#ifndef QEL_MTMRCNTR_H
#define QEL_MTMRCNTR_H

#include "mNtd.h"
#include "mObj.h"
#include "mVxd.h"

QEL_EXTERN_C_BEGIN

/** Counts of this many or more are refused by the conversion (count x 1000 must fit 32 bits). */
#define M_TMRCNTR_COUNT_LIMIT 4000000u
/** Below this frequency (one count per millisecond) no conversion is possible. */
#define M_TMRCNTR_FREQ_MIN 1000u

/** The timer counter: the command driver's free-running time count over the channel of the
 * platform family. */
typedef struct TmrCntrInfo {
  uint32_t mark;       /**< M_MARK_TMRCNTR */
  int32_t ver;         /**< M_OBJ_VERSION */
  int32_t error;       /**< last-error word */
  uint32_t freq;       /**< counting frequency in Hz, read once at init */
  VxdInfo* hDriver95;  /**< Windows 95 command channel, or null */
  NtdInfo* hDriverNT;  /**< NT command channel, or null */
  int32_t flagNT;      /**< 1: the NT channel is used, 0: the Windows 95 channel */
} TmrCntrInfo;

QEL_STATIC_ASSERT(offsetof(TmrCntrInfo, mark) == 0, "TmrCntrInfo.mark");
QEL_STATIC_ASSERT(offsetof(TmrCntrInfo, ver) == 4, "TmrCntrInfo.ver");
QEL_STATIC_ASSERT(offsetof(TmrCntrInfo, error) == 8, "TmrCntrInfo.error");
QEL_STATIC_ASSERT(offsetof(TmrCntrInfo, freq) == 12, "TmrCntrInfo.freq");
QEL_STATIC_ASSERT(offsetof(TmrCntrInfo, hDriver95) == 16, "TmrCntrInfo.hDriver95");
QEL_STATIC_ASSERT(offsetof(TmrCntrInfo, hDriverNT) == 24, "TmrCntrInfo.hDriverNT");
QEL_STATIC_ASSERT(offsetof(TmrCntrInfo, flagNT) == 32, "TmrCntrInfo.flagNT");
QEL_STATIC_ASSERT(sizeof(TmrCntrInfo) == 40, "TmrCntrInfo size");

/** 0, -17 (no command channel) or -1 (the first count reading failed). */
int mInitTmrCntr(TmrCntrInfo* hTmrCntr);
/** Handle check (-4, -6, -8), then closes the counter's command channel and zeroes the record
 * (-22 when the close fails). */
int mEndTmrCntr(TmrCntrInfo* hTmrCntr);
/** mInitTmrCntr on a record from the heap: 0, -24 or -21. */
int mCreateTmrCntr(TmrCntrInfo** hTmrCntrCnt_);
/** Handle check, mEndTmrCntr (-22 when it fails), then frees the record. */
int mDeleteTmrCntr(TmrCntrInfo* hTmrCntr);
/** The current count; 0 or -1 as the channel answers. */
int mTmrCntrGetCount(TmrCntrInfo* hTmrCntr, unsigned int* count_);
/** Handle check (-4, -6, -8), then the counting frequency in hertz, read at init. */
int mTmrCntrGetCountFreq(TmrCntrInfo* hTmrCntr, unsigned int* freq_);
/** A count difference in microseconds, rounded: -25 for cnt >= 4,000,000, -1 for freq < 1000. */
int mTmrCntrCountToUSec(TmrCntrInfo* hTmrCntr, unsigned int cnt, unsigned int* usec_);

QEL_EXTERN_C_END

#endif
