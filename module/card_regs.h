/* card_regs.h - the KQ-7420 card's register map as the card module uses it.
 *
 * A card occupies 8 consecutive I/O ports from its base P, reached only as 16-bit words.  The
 * control and scan registers are write-only: the module keeps copies (ctlReg, scanReg). */
#ifndef KQ7420_CARD_REGS_H
#define KQ7420_CARD_REGS_H

#include <stdint.h>

namespace kq {

inline constexpr uint32_t kCardPorts = 8;    // ports a card occupies from its base
inline constexpr int kPortWord = 1;          // port-command size for one 16-bit register
inline constexpr int kPortSizeMax = 2;       // larger sizes are refused by the port object

// Port offsets from the base P.
inline constexpr uint32_t kRegStatus = 0;    // read: status
inline constexpr uint32_t kRegControl = 0;   // write: control
inline constexpr uint32_t kRegScan = 2;      // write: scan (channels, gain)
inline constexpr uint32_t kRegTrigger = 4;   // read: software trigger, value ignored
inline constexpr uint32_t kRegAout1 = 4;     // write: output 1 code
inline constexpr uint32_t kRegAout2 = 6;     // write: output 2 code
inline constexpr uint32_t kRegClear = 6;     // read: clears FIFO, overflow and pending interrupt

// Status register bits.
inline constexpr uint32_t kStsIdle = 0x0001;       // converter idle
inline constexpr uint32_t kStsFifo = 0x0004;       // sample FIFO not empty
inline constexpr uint32_t kStsOverflow = 0x0008;   // FIFO overflowed
inline constexpr uint32_t kStsIrqPending = 0x0010; // interrupt pending
inline constexpr uint32_t kSts8Channels = 0x0080;  // card set to 8 input channels
inline constexpr uint32_t kStsBipolar1 = 0x0100;   // output 1 bipolar
inline constexpr uint32_t kStsBipolar2 = 0x0200;   // output 2 bipolar
inline constexpr uint32_t kStsAcqOn = 0x8000;      // acquisition on
// The probe ignores the configuration bits and expects acquisition on, idle, FIFO not empty.
inline constexpr uint32_t kProbeIgnore = kSts8Channels | kStsBipolar1 | kStsBipolar2;
inline constexpr uint32_t kProbeAnswer = kStsAcqOn | kStsFifo | kStsIdle;

// Control register bits.
inline constexpr uint32_t kCtlPeriodMask = 0x03FF; // clock period field: (1024 - n) & 0x3FF
inline constexpr uint32_t kCtlIrqPass = 0x0400;    // interrupt at the end of every pass
inline constexpr uint32_t kCtlIrqMode = 0x0800;    // interrupt mode: once per pass, then disarm
inline constexpr uint32_t kCtlScan = 0x1000;       // step through the selected channels
inline constexpr uint32_t kCtlPacing = 0x2000;     // conversions started by the sampling clock
inline constexpr uint32_t kCtlIrqEnable = 0x4000;  // interrupt enable
inline constexpr uint32_t kCtlAcqOn = 0x8000;      // acquisition on

// Scan register fields.
inline constexpr uint32_t kScanFirstMask = 0x000F; // first channel
inline constexpr uint32_t kScanLastShift = 4;      // last channel, bits 4-7
inline constexpr uint32_t kScanChannelMask = 0x00FF;
inline constexpr uint32_t kScanGainShift = 8;      // gain code, bits 8-9
inline constexpr uint32_t kScanGainMask = 0x0300;

// Clock: steps of 10 us, 1..1024 steps.
inline constexpr uint32_t kClockStepUs = 10;
inline constexpr uint32_t kClockStepsMin = 1;
inline constexpr uint32_t kClockStepsMax = 1024;

// Probe: status reads before and after the trial conversion.
inline constexpr int kProbeWarmupReads = 99;
inline constexpr int kProbeAnswerReads = 1000;

// Settling delay after a change of the scan register, in microseconds.
inline constexpr uint32_t kSettleUs = 10;

}  // namespace kq

#endif
