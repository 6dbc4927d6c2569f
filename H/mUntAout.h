/** @file mUntAout.h
 * @brief The analog output unit record and its client calls. */
#ifndef QEL_MUNTAOUT_H
#define QEL_MUNTAOUT_H

#include "mUntAin.h"

QEL_EXTERN_C_BEGIN

/** An analog output unit: a UnitInfo followed by its ten slots and the fields the client reads. */
typedef struct AoutUnitInfo {
  /** The generic unit record this kind begins with. */
  UnitInfo unit;
  /** Method slot behind mAoutEnable(). */
  int (*Enable)(UnitInfo* uH);
  /** Method slot behind mAoutDisable(). */
  int (*Disable)(UnitInfo* uH);
  /** Method slot behind mAoutReset(). */
  int (*AoutReset)(UnitInfo* uH);
  /** Method slot behind _mAoutPut(). */
  int (*Put)(UnitInfo* uH, unsigned short data);
  /** Method slot behind _mAoutWrite(). */
  int (*Write)(UnitInfo* uH, int size, unsigned short* pBuf);
  /** Method slot behind mAoutSetTimeOut(). */
  int (*SetTimeOut)(UnitInfo* uH, unsigned int time);
  /** Method slot behind mAoutSetGain(). */
  int (*SetGain)(UnitInfo* uH, int gain);
  /** Method slot behind mAoutSetRange(). */
  int (*SetRange)(UnitInfo* uH, int low, int high);
  /** Method slot behind mAoutSetBufferLimit(). */
  int (*SetBufferLimit)(UnitInfo* uH, int limit);
  /** Method slot behind mAoutTrigger(). */
  int (*Trigger)(UnitInfo* uH);
  SampleRing ring;       /**< card module only */
  uint32_t timeOut;      /**< time-out value */
  int32_t gain;          /**< gain */
  int32_t rangeLow;      /**< mV */
  int32_t rangeHigh;     /**< mV */
  int32_t bufLimit;      /**< buffer limit */
} AoutUnitInfo;

QEL_STATIC_ASSERT(offsetof(AoutUnitInfo, Enable) == 120, "AoutUnitInfo.Enable");
QEL_STATIC_ASSERT(offsetof(AoutUnitInfo, Trigger) == 192, "AoutUnitInfo.Trigger");
QEL_STATIC_ASSERT(offsetof(AoutUnitInfo, ring) == 200, "AoutUnitInfo.ring");
QEL_STATIC_ASSERT(offsetof(AoutUnitInfo, timeOut) == 224, "AoutUnitInfo.timeOut");
QEL_STATIC_ASSERT(offsetof(AoutUnitInfo, bufLimit) == 240, "AoutUnitInfo.bufLimit");
QEL_STATIC_ASSERT(sizeof(AoutUnitInfo) == 248, "AoutUnitInfo size");

/** @name Analog output calls
 * Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then one slot call with the arguments
 * unchanged, or one field read (0, results only on success).
 * @{ */
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the Enable slot: codes may be
 * written; -9 unless open. */
int mAoutEnable(UnitInfo* uH);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the Disable slot; the output keeps
 * its code. */
int mAoutDisable(UnitInfo* uH);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the AoutReset slot: disabled,
 * output code 0; the unit stays open. */
int mAoutReset(UnitInfo* uH);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the Put slot: writes the code to
 * the output at once; -9 unless enabled. */
int _mAoutPut(UnitInfo* uH, unsigned short data);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the Write slot: writes the last of
 * size codes (0 for size not positive); -9 unless enabled, -3 for a null pBuf. */
int _mAoutWrite(UnitInfo* uH, int size, unsigned short* pBuf);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the SetTimeOut slot: stores the
 * value, which nothing uses. */
int mAoutSetTimeOut(UnitInfo* uH, unsigned int time);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the SetGain slot
 * (M_ERR_NOT_SUPPORTED on this card). */
int mAoutSetGain(UnitInfo* uH, int gain);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the SetRange slot
 * (M_ERR_NOT_SUPPORTED on this card). */
int mAoutSetRange(UnitInfo* uH, int low, int high);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the SetBufferLimit slot
 * (M_ERR_NOT_SUPPORTED on this card). */
int mAoutSetBufferLimit(UnitInfo* uH, int limit);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the Trigger slot
 * (M_ERR_NOT_SUPPORTED on this card). */
int mAoutTrigger(UnitInfo* uH);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the value last given to
 * mAoutSetTimeOut. */
int mAoutGetTimeOut(UnitInfo* uH, unsigned int* time_);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the gain (always 1). */
int mAoutGetGain(UnitInfo* uH, int* gain_);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the output range in millivolts:
 * -10000..10000 bipolar, 0..10000 unipolar. */
int mAoutGetRange(UnitInfo* uH, int* low_, int* high_);
/** Unit-kind check for M_UNIT_AOUT (-4, -6, -8, -7, -8), then the buffer limit (0 on this card). */
int mAoutGetBufferLimit(UnitInfo* uH, int* limit_);
/** @} */

QEL_EXTERN_C_END

#endif
