/** @file dev_card_registers.h
 * @brief The KQ-7420 card as its device and its card module see it: card type and numbers,
 * interrupt lines, ports and register bits.
 *
 * A card occupies 8 consecutive I/O ports from its base P, four 16-bit registers reached only
 * as words.  The control and scan registers are write-only, so their users keep copies.
 * Ports, bits and fields are plain int constants: they fit a 16-bit register and mix with
 * both the module's 32-bit copies and the simulated card's 16-bit registers. */
#ifndef QEL_DEV_CARD_REGISTERS_H
#define QEL_DEV_CARD_REGISTERS_H

#include "dev_base.h"

/** @name The card and its numbers
 * @{ */
/** Card type of the KQ-7420: the type mOpenDriver takes, the number the module name
 * "KQ7420.DLL" is formed from, and the resource type under which its card numbers are
 * registered. */
#define M_KQ_CARD_TYPE 0x7420
/** Lowest card number; card numbers are unique system-wide. */
#define M_KQ_CARD_NO_MIN 1
/** Highest card number. */
#define M_KQ_CARD_NO_MAX 16
/** I/O ports a card occupies from its base port. */
#define M_KQ_CARD_PORTS 8
/** @} */

/** @name Interrupt lines
 * The lines a card can be set to, as a list and as a mask of line numbers.
 * @{ */
/** No interrupt line: the card is used without its interrupt. */
#define M_KQ_IRQ_NONE (-1)
/** The lines, as a comma-separated list for an initialiser. */
#define M_KQ_IRQ_LINES 5, 10, 11, 12, 15
/** The lines as a mask: bit n set for line n. */
#define M_KQ_IRQ_LINE_MASK ((1u << 5) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 15))
/** Non-zero when n is one of the card's lines (M_KQ_IRQ_NONE is not). */
#define M_KQ_IRQ_LINE_VALID(n) \
  ((n) >= 0 && (n) < 16 && ((M_KQ_IRQ_LINE_MASK >> (unsigned)(n)) & 1u) != 0)
/** @} */

QEL_DEV_STATIC_ASSERT(M_KQ_IRQ_LINE_MASK == 0x9C20u, "interrupt lines 5, 10, 11, 12, 15");

/** @name Registers: port offsets from the base P
 * Each offset names one 16-bit register; reading and writing the same offset reach different
 * registers.
 * @{ */
/** Read: the status register (M_KQ_STS_...). */
#define M_KQ_REG_STATUS 0
/** Write: the control register (M_KQ_CTL_...); write-only, its users keep a copy. */
#define M_KQ_REG_CONTROL 0
/** Write: the scan register (M_KQ_SCAN_...: channels and gain); write-only. */
#define M_KQ_REG_SCAN 2
/** Read: software trigger: one pass over the selected channels, only while acquisition is on
 * and the converter is idle; the value read is ignored. */
#define M_KQ_REG_TRIGGER 4
/** Write: the code of analog output 1, effective at once. */
#define M_KQ_REG_AOUT1 4
/** Write: the code of analog output 2. */
#define M_KQ_REG_AOUT2 6
/** Read: clears the sample FIFO, the overflow bit and a pending interrupt; the value read is
 * ignored. */
#define M_KQ_REG_CLEAR 6
/** @} */

QEL_DEV_STATIC_ASSERT(M_KQ_REG_CLEAR + 2 == M_KQ_CARD_PORTS, "four word registers");

/** @name Status register bits (M_KQ_REG_STATUS)
 * Bits not named here read 0.  An idle card with acquisition on and a sample waiting reads
 * 0x8005 apart from bits 7, 8 and 9: the pattern the card module's probe looks for.
 * @{ */
/** The converter is idle (no pass under way). */
#define M_KQ_STS_IDLE 0x0001
/** The sample FIFO holds at least one converted sample. */
#define M_KQ_STS_FIFO 0x0004
/** The FIFO overflowed and samples were lost; cleared by reading M_KQ_REG_CLEAR. */
#define M_KQ_STS_OVERFLOW 0x0008
/** An interrupt is pending; cleared by reading M_KQ_REG_CLEAR. */
#define M_KQ_STS_IRQ_PENDING 0x0010
/** The card is set to 8 input channels (M_KQ_AIN_CHANNELS_FEW); clear: 16. */
#define M_KQ_STS_8_CHANNELS 0x0080
/** Output 1 is set bipolar, -10 .. +10 V; clear: unipolar, 0 .. 10 V. */
#define M_KQ_STS_BIPOLAR1 0x0100
/** Output 2 is set bipolar; clear: unipolar. */
#define M_KQ_STS_BIPOLAR2 0x0200
/** Acquisition is on: a copy of M_KQ_CTL_ACQ_ON. */
#define M_KQ_STS_ACQ_ON 0x8000
/** @} */

/** @name Control register bits (M_KQ_REG_CONTROL)
 * @{ */
/** Sampling clock period field, bits 0-9: a period of n clock steps (n 1..1024) is written as
 * (1024 - n) & 0x3FF, so 0 means 1024 steps. */
#define M_KQ_CTL_PERIOD_MASK 0x03FF
/** With M_KQ_CTL_IRQ_ENABLE: interrupt at the end of every pass instead of every conversion;
 * the module sets it when it arms the interrupt outside interrupt mode with scanning on. */
#define M_KQ_CTL_IRQ_PASS 0x0400
/** Interrupt mode: interrupt at the end of every pass, after which the card device disarms the
 * interrupt until it is armed again; set by the module instead of M_KQ_CTL_IRQ_PASS. */
#define M_KQ_CTL_IRQ_MODE 0x0800
/** Scan: a pass converts the selected channels first to last; clear: the first channel alone. */
#define M_KQ_CTL_SCAN 0x1000
/** Clock pacing: while acquisition is on, the sampling clock starts one pass every period. */
#define M_KQ_CTL_PACING 0x2000
/** Interrupt enable: the card raises its line at the end of every conversion, or of every pass
 * with M_KQ_CTL_IRQ_PASS or M_KQ_CTL_IRQ_MODE. */
#define M_KQ_CTL_IRQ_ENABLE 0x4000
/** Acquisition on: triggers and the clock convert only while it is set; clearing it aborts a
 * pass under way. */
#define M_KQ_CTL_ACQ_ON 0x8000
/** @} */

/** @name Scan register fields (M_KQ_REG_SCAN)
 * All bits outside the fields are written 0.
 * @{ */
/** First channel of a pass, bits 0-3. */
#define M_KQ_SCAN_FIRST_MASK 0x000F
/** Shift of the last channel of a pass. */
#define M_KQ_SCAN_LAST_SHIFT 4
/** Last channel of a pass, bits 4-7. */
#define M_KQ_SCAN_LAST_MASK 0x00F0
/** Shift of the gain code. */
#define M_KQ_SCAN_GAIN_SHIFT 8
/** Gain code, bits 8-9: 0, 1, 2, 3 for gain 1, 2, 4, 8. */
#define M_KQ_SCAN_GAIN_MASK 0x0300
/** @} */

/** @name Sampling clock
 * A period of n steps of 10 us, n 1..1024: 10 us to 10.24 ms.
 * @{ */
/** Microseconds per clock step. */
#define M_KQ_CLOCK_STEP_US 10
/** Fewest steps in a period. */
#define M_KQ_CLOCK_STEPS_MIN 1
/** Most steps in a period (period field 0). */
#define M_KQ_CLOCK_STEPS_MAX 1024
/** @} */

QEL_DEV_STATIC_ASSERT(M_KQ_CTL_PERIOD_MASK + 1 == M_KQ_CLOCK_STEPS_MAX, "period field width");

/** @name Analog input channels
 * As the status bit M_KQ_STS_8_CHANNELS says.
 * @{ */
/** Input channels of a card set to 16 channels (status bit clear). */
#define M_KQ_AIN_CHANNELS 16
/** Input channels of a card set to 8 channels (status bit set). */
#define M_KQ_AIN_CHANNELS_FEW 8
/** @} */

#endif
