/** @file kq7420.h
 * @brief The KQ-7420 card as a program sees it: card type, unit numbers, channel counts,
 * ranges, gains, clock limits and the control words of the card and its interrupt.
 *
 * Use these names instead of bare numbers: `mOpenDriver(M_KQ_CARD_TYPE, 1, ...)`,
 * `mCardGetUnit(card, M_UNIT_AIN, M_KQ_UNIT_NO_AIN, &ain)`. The card type, the card numbers,
 * the port count, the interrupt lines and the clock steps come from the device contract
 * (dev_card_registers.h), which this header includes. */
#ifndef QEL_KQ7420_H
#define QEL_KQ7420_H

#include "dev_card_registers.h"

/** @name Unit numbers, for mCardGetUnit
 * Each unit kind counts its units from 1.
 * @{ */
#define M_KQ_UNIT_NO_AIN 1   /**< the analog input unit (M_UNIT_AIN) */
#define M_KQ_UNIT_NO_AOUT1 1 /**< analog output 1 (M_UNIT_AOUT) */
#define M_KQ_UNIT_NO_AOUT2 2 /**< analog output 2 (M_UNIT_AOUT) */
#define M_KQ_UNIT_NO_CLOCK 1 /**< the sampling clock (M_UNIT_CLOCK) */
#define M_KQ_UNIT_NO_HINT 1  /**< the card's interrupt (M_UNIT_HINT) */
/** @} */

/** Analog outputs on a card. */
#define M_KQ_AOUT_UNITS 2

/** @name Analog input range
 * Millivolts at gain 1, the same at every gain as the unit reports it; a gain of g narrows
 * the range that the codes span to a g-th of it.
 * @{ */
#define M_KQ_AIN_RANGE_LOW_MV (-10000)  /**< low end of the input range */
#define M_KQ_AIN_RANGE_HIGH_MV 10000    /**< high end of the input range */
/** @} */

/** @name Input gains accepted by mAinSetGain
 * @{ */
#define M_KQ_AIN_GAIN_1 1 /**< +-10 V */
#define M_KQ_AIN_GAIN_2 2 /**< +-5 V */
#define M_KQ_AIN_GAIN_4 4 /**< +-2.5 V */
#define M_KQ_AIN_GAIN_8 8 /**< +-1.25 V */
/** @} */

/** @name Analog output ranges
 * Each output is bipolar or unipolar as the card is configured; the output unit's range
 * (mAoutGetRange) tells which.
 * @{ */
#define M_KQ_AOUT_BIPOLAR_LOW_MV (-10000) /**< low end of a bipolar output */
#define M_KQ_AOUT_UNIPOLAR_LOW_MV 0       /**< low end of a unipolar output */
#define M_KQ_AOUT_RANGE_HIGH_MV 10000     /**< high end of either */
/** @} */

/** @name Codes
 * Input codes are 16-bit two's complement over the range: 0x8000 is the low end, 0 is the
 * middle, 0x7FF8 the highest value; the three low bits carry no data.
 * @{ */
#define M_KQ_CODE_DATA_MASK 0xFFF8u /**< the bits of an input code that carry data */
#define M_KQ_CODE_STEPS 65536       /**< codes over the whole range */
/** @} */

/** @name Sampling clock periods, for mClockSetRate (microseconds)
 * The clock counts in steps of M_KQ_CLOCK_STEP_US; a period is rounded to the nearest step.
 * @{ */
#define M_KQ_CLOCK_PERIOD_MIN_US (M_KQ_CLOCK_STEP_US * M_KQ_CLOCK_STEPS_MIN) /**< 10 us */
#define M_KQ_CLOCK_PERIOD_MAX_US (M_KQ_CLOCK_STEP_US * M_KQ_CLOCK_STEPS_MAX) /**< 10.24 ms */
#define M_KQ_CLOCK_FREQ_MIN_HZ 98 /**< the lowest rate mClockSetRateFreq accepts */
/** @} */

/** @name Status bits of the analog input unit (mUnitGetStatus on M_UNIT_AIN)
 * Copies of the card's status, refreshed by every control of the unit.
 * @{ */
#define M_KQ_AIN_STS_FIFO 0x0008u        /**< the card's FIFO holds a sample */
#define M_KQ_AIN_STS_OVERFLOW 0x0010u    /**< the card's FIFO overflowed: samples were lost */
#define M_KQ_AIN_STS_IRQ_PENDING 0x0020u /**< the card's interrupt is pending */
/** @} */

/** @name Control words of the card (mCardOpen, mCardClose, mCardControl)
 * @{ */
#define M_KQ_CARD_POLLED 0    /**< interrupt mode off: conversions are collected by polling */
#define M_KQ_CARD_INTERRUPT 1 /**< interrupt mode: the interrupt is re-armed before each wait */
/** @} */

/** @name Control words of the interrupt unit (mUnitControl)
 * @{ */
#define M_KQ_HINT_ARM 1    /**< arm the card's interrupt */
#define M_KQ_HINT_DISARM 2 /**< disarm it */
/** @} */

/** @name Driver open arguments (mOpenDriver)
 * The card has no memory range and no DMA channel; a card used without its interrupt is
 * opened with M_KQ_IRQ_NONE as its interrupt line.
 * @{ */
#define M_KQ_NO_MEMORY 0u /**< the mem argument */
#define M_KQ_NO_DMA 0     /**< the dmaNo argument */
/** @} */

#endif
