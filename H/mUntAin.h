/** @file mUntAin.h
 * @brief The analog input unit record and its client calls. */
#ifndef QEL_MUNTAIN_H
#define QEL_MUNTAIN_H

#include "mUnit.h"

QEL_EXTERN_C_BEGIN

/** Ring of 16-bit samples inside the card module's per-card memory. */
typedef struct SampleRing {
  int32_t size;   /**< capacity in samples */
  int32_t count;  /**< samples held, 0..size */
  int32_t rdPos;  /**< next sample to take out */
  int32_t wrPos;  /**< next free place */
  uint16_t* buf;  /**< storage */
} SampleRing;

QEL_STATIC_ASSERT(offsetof(SampleRing, buf) == 16 && sizeof(SampleRing) == 24, "SampleRing");

/** The analog input unit: a UnitInfo followed by its eleven slots and the fields the client
 * reads (channels, gain, range, limits). */
typedef struct AinUnitInfo {
  /** The generic unit record this kind begins with. */
  UnitInfo unit;
  /** Method slot behind mAinEnable(). */
  int (*Enable)(UnitInfo* uH);
  /** Method slot behind mAinDisable(). */
  int (*Disable)(UnitInfo* uH);
  /** Method slot behind mAinReset(). */
  int (*AinReset)(UnitInfo* uH);
  /** Method slot behind _mAinGet(). */
  int (*Get)(UnitInfo* uH, unsigned short* data_);
  /** Method slot behind _mAinRead(). */
  int (*Read)(UnitInfo* uH, int size, unsigned short* pBuf);
  /** Method slot behind mAinSelectChannel(). */
  int (*SelectChannel)(UnitInfo* uH, int channel, int count);
  /** Method slot behind mAinSetTimeOut(). */
  int (*SetTimeOut)(UnitInfo* uH, unsigned int time);
  /** Method slot behind mAinSetGain(). */
  int (*SetGain)(UnitInfo* uH, int gain);
  /** Method slot behind mAinSetRange(). */
  int (*SetRange)(UnitInfo* uH, int low, int high);
  /** Method slot behind mAinSetBufferLimit(). */
  int (*SetBufferLimit)(UnitInfo* uH, int limit);
  /** Method slot behind mAinTrigger(). */
  int (*Trigger)(UnitInfo* uH);
  SampleRing ring;       /**< card module only */
  int32_t chCnt;         /**< input channels the card offers */
  int32_t selCh;         /**< first selected channel */
  int32_t endCh;         /**< last selected channel */
  int32_t selCnt;        /**< number of selected channels */
  int32_t curCh;         /**< channel of the next sample to be delivered */
  uint32_t timeOut;      /**< time-out value */
  int32_t gain;          /**< 1, 2, 4 or 8 */
  int32_t rangeLow;      /**< mV */
  int32_t rangeHigh;     /**< mV */
  int32_t bufLimit;      /**< buffer limit */
} AinUnitInfo;

QEL_STATIC_ASSERT(offsetof(AinUnitInfo, Enable) == 120, "AinUnitInfo.Enable");
QEL_STATIC_ASSERT(offsetof(AinUnitInfo, Trigger) == 200, "AinUnitInfo.Trigger");
QEL_STATIC_ASSERT(offsetof(AinUnitInfo, ring) == 208, "AinUnitInfo.ring");
QEL_STATIC_ASSERT(offsetof(AinUnitInfo, chCnt) == 232, "AinUnitInfo.chCnt");
QEL_STATIC_ASSERT(offsetof(AinUnitInfo, bufLimit) == 268, "AinUnitInfo.bufLimit");
QEL_STATIC_ASSERT(sizeof(AinUnitInfo) == 272, "AinUnitInfo size");

/** @name Analog input calls
 * Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then one slot call with the arguments
 * unchanged, or one field read (0, results only on success).
 * @{ */
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the Enable slot: acquisition on;
 * the ring is emptied; -9 unless open. */
int mAinEnable(UnitInfo* uH);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the Disable slot: acquisition off;
 * unread samples are dropped. */
int mAinDisable(UnitInfo* uH);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the AinReset slot: disabled,
 * channel 0 alone, gain 1; the unit stays open. */
int mAinReset(UnitInfo* uH);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the Get slot: 1 when a sample was
 * delivered into *data_, 0 when none was waiting; -9 unless enabled, -3 for a null data_, -31
 * when the card device failed. */
int _mAinGet(UnitInfo* uH, unsigned short* data_);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the Read slot: the number of
 * samples delivered into pBuf (0..size); -9 unless enabled, -3 for a null pBuf or a size not
 * positive, -31 when the card device failed. */
int _mAinRead(UnitInfo* uH, int size, unsigned short* pBuf);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the SelectChannel slot: channels
 * channel .. channel+count-1; -9 while enabled, -3 outside 0..chCnt-1. */
int mAinSelectChannel(UnitInfo* uH, int channel, int count);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the SetTimeOut slot
 * (M_ERR_NOT_SUPPORTED on this card). */
int mAinSetTimeOut(UnitInfo* uH, unsigned int time);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the SetGain slot: 1, 2, 4 or 8
 * (else -3); -9 while enabled. */
int mAinSetGain(UnitInfo* uH, int gain);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the SetRange slot
 * (M_ERR_NOT_SUPPORTED on this card). */
int mAinSetRange(UnitInfo* uH, int low, int high);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the SetBufferLimit slot
 * (M_ERR_NOT_SUPPORTED on this card). */
int mAinSetBufferLimit(UnitInfo* uH, int limit);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the Trigger slot: starts one pass
 * over the selected channels; -9 unless enabled. */
int mAinTrigger(UnitInfo* uH);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the first selected channel and
 * their number. */
int mAinGetSelectChannel(UnitInfo* uH, int* ch_, int* cnt_);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the channel of the next sample to
 * be delivered. */
int mAinGetCurChannel(UnitInfo* uH, int* channel_);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the number of input channels the
 * card offers (16, or 8). */
int mAinGetChannelCount(UnitInfo* uH, int* cnt_);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the time-out field (0 on this
 * card). */
int mAinGetTimeOut(UnitInfo* uH, unsigned int* time_);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the gain (1, 2, 4 or 8). */
int mAinGetGain(UnitInfo* uH, int* gain_);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the input range in millivolts
 * (-10000..10000 at every gain). */
int mAinGetRange(UnitInfo* uH, int* low_, int* high_);
/** Unit-kind check for M_UNIT_AIN (-4, -6, -8, -7, -8), then the buffer limit (512 on this
 * card). */
int mAinGetBufferLimit(UnitInfo* uH, int* limit_);
/** @} */

QEL_EXTERN_C_END

#endif
