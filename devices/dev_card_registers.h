/* dev_card_registers.h - the KQ-7420 card as its device and its card module see it: card type
 * and numbers, interrupt lines, ports and register bits.
 *
 * A card occupies 8 consecutive I/O ports from its base P, four 16-bit registers reached only
 * as words.  The control and scan registers are write-only, so their users keep copies.
 * Ports, bits and fields are plain int constants: they fit a 16-bit register and mix with
 * both the module's 32-bit copies and the simulated card's 16-bit registers. */
#ifndef QEL_DEV_CARD_REGISTERS_H
#define QEL_DEV_CARD_REGISTERS_H

#include "dev_base.h"

#define M_KQ_CARD_TYPE 0x7420
#define M_KQ_CARD_NO_MIN 1 /* card numbers, unique system-wide */
#define M_KQ_CARD_NO_MAX 16
#define M_KQ_CARD_PORTS 8  /* ports a card occupies from its base */

/* Interrupt lines a card can be set to, as a list and as a mask of line numbers. */
#define M_KQ_IRQ_NONE (-1)
#define M_KQ_IRQ_LINES 5, 10, 11, 12, 15
#define M_KQ_IRQ_LINE_MASK ((1u << 5) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 15))
#define M_KQ_IRQ_LINE_VALID(n) \
  ((n) >= 0 && (n) < 16 && ((M_KQ_IRQ_LINE_MASK >> (unsigned)(n)) & 1u) != 0)

QEL_DEV_STATIC_ASSERT(M_KQ_IRQ_LINE_MASK == 0x9C20u, "interrupt lines 5, 10, 11, 12, 15");

/* Port offsets from the base P. */
#define M_KQ_REG_STATUS 0  /* read: status */
#define M_KQ_REG_CONTROL 0 /* write: control */
#define M_KQ_REG_SCAN 2    /* write: scan (channels, gain) */
#define M_KQ_REG_TRIGGER 4 /* read: software trigger, one pass; the value is ignored */
#define M_KQ_REG_AOUT1 4   /* write: analog output 1 code */
#define M_KQ_REG_AOUT2 6   /* write: analog output 2 code */
#define M_KQ_REG_CLEAR 6   /* read: clears the FIFO, the overflow and a pending interrupt */

QEL_DEV_STATIC_ASSERT(M_KQ_REG_CLEAR + 2 == M_KQ_CARD_PORTS, "four word registers");

/* Status register bits. */
#define M_KQ_STS_IDLE 0x0001        /* converter idle */
#define M_KQ_STS_FIFO 0x0004        /* sample FIFO not empty */
#define M_KQ_STS_OVERFLOW 0x0008    /* FIFO overflowed: samples lost */
#define M_KQ_STS_IRQ_PENDING 0x0010 /* interrupt pending */
#define M_KQ_STS_8_CHANNELS 0x0080  /* card set to 8 input channels (else 16) */
#define M_KQ_STS_BIPOLAR1 0x0100    /* output 1 bipolar (+-10 V; else 0..10 V) */
#define M_KQ_STS_BIPOLAR2 0x0200    /* output 2 bipolar */
#define M_KQ_STS_ACQ_ON 0x8000      /* acquisition on (control bit 15) */

/* Control register bits. */
#define M_KQ_CTL_PERIOD_MASK 0x03FF /* clock period field: (1024 - n) & 0x3FF for n steps */
#define M_KQ_CTL_IRQ_PASS 0x0400    /* interrupt at the end of every pass, not conversion */
#define M_KQ_CTL_IRQ_MODE 0x0800    /* interrupt mode: once per pass, then the device disarms */
#define M_KQ_CTL_SCAN 0x1000        /* step through the selected channels */
#define M_KQ_CTL_PACING 0x2000      /* conversions started by the sampling clock */
#define M_KQ_CTL_IRQ_ENABLE 0x4000  /* interrupt enable */
#define M_KQ_CTL_ACQ_ON 0x8000      /* acquisition on */

/* Scan register fields. */
#define M_KQ_SCAN_FIRST_MASK 0x000F /* first channel */
#define M_KQ_SCAN_LAST_SHIFT 4      /* last channel, bits 4-7 */
#define M_KQ_SCAN_LAST_MASK 0x00F0
#define M_KQ_SCAN_GAIN_SHIFT 8      /* gain code, bits 8-9: 0..3 for gain 1, 2, 4, 8 */
#define M_KQ_SCAN_GAIN_MASK 0x0300

/* Sampling clock: n steps of 10 us, n 1..1024. */
#define M_KQ_CLOCK_STEP_US 10
#define M_KQ_CLOCK_STEPS_MIN 1
#define M_KQ_CLOCK_STEPS_MAX 1024

QEL_DEV_STATIC_ASSERT(M_KQ_CTL_PERIOD_MASK + 1 == M_KQ_CLOCK_STEPS_MAX, "period field width");

/* Analog input channels, by the status bit M_KQ_STS_8_CHANNELS. */
#define M_KQ_AIN_CHANNELS 16
#define M_KQ_AIN_CHANNELS_FEW 8

#endif
