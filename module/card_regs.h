/* card_regs.h - what the card module adds to the card's register map (dev_card_registers.h):
 * how it moves a register and how its probe judges an answer.  The control and scan
 * registers are write-only: the module keeps copies (ctlReg, scanReg). */
#ifndef KQ7420_CARD_REGS_H
#define KQ7420_CARD_REGS_H

#include <stdint.h>

#include "dev_card_registers.h"

namespace kq {

inline constexpr int kPortWord = 1;          // port-command size for one 16-bit register
inline constexpr int kPortSizeMax = 2;       // larger sizes are refused by the port object

// The probe ignores the configuration bits and expects acquisition on, idle, FIFO not empty.
inline constexpr uint32_t kProbeIgnore = M_KQ_STS_8_CHANNELS | M_KQ_STS_BIPOLAR1 | M_KQ_STS_BIPOLAR2;
inline constexpr uint32_t kProbeAnswer = M_KQ_STS_ACQ_ON | M_KQ_STS_FIFO | M_KQ_STS_IDLE;

// Probe: status reads before and after the trial conversion.
inline constexpr int kProbeWarmupReads = 99;
inline constexpr int kProbeAnswerReads = 1000;

// Settling delay after a change of the scan register, in microseconds.
inline constexpr uint32_t kSettleUs = 10;

}  // namespace kq

#endif
