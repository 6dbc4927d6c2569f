/** @file qelacq.h
 * @brief Continuous acquisition from a KQ-7420 card over the kit's C API.
 *
 * One handle drives the analog input of one card: open the card, choose a channel range and a
 * gain, ask for a frame rate (one frame = one sample of every selected channel) and learn the
 * rate the card really runs at, start, read frames with a time-out, stop, close.
 *
 * @code
 *   QelAcq* a;
 *   double hz;
 *   if (qelAcqOpen(1, 0x300, 0, &a) != 0) ...;
 *   qelAcqSetChannels(a, 0, 3);
 *   qelAcqSetGain(a, 1);
 *   qelAcqSetRate(a, 1000.0, &hz);
 *   qelAcqStart(a);
 *   uint16_t codes[100 * 4];
 *   QelAcqRead r;
 *   int n = qelAcqRead(a, codes, NULL, 100, 1000, &r);   // frames, or a negative status
 *   ...
 *   qelAcqClose(a);
 * @endcode
 *
 * Pacing. Rates the card's clock can make (10 us steps, periods 10 us to 10.24 ms, 97.66 Hz to
 * 100 kHz) run on the clock; slower rates down to 0.1 Hz are paced in software: each read
 * triggers one pass over the channels when its frame is due and time-stamps it.
 *
 * Reads sleep until the frames they need are due; they never poll a core away.
 *
 * Losses are never silent. Frames are numbered from the start on the card's time line, so a
 * lost stretch leaves a gap in the numbering: the read after it reports the gap in `lostBefore`,
 * the gap list keeps its position and length, and the counters add it up. A read never spans a
 * gap, so frame i of a read has the index firstFrame + i. Causes: the card's sample FIFO
 * overflowed (the read was too late to drain it; acquisition restarts at once), or a
 * software-paced frame whose whole period passed before a read could trigger it.
 *
 * Codes are the card's 16-bit two's complement values; the three low bits are not data.
 *
 * Status: 0 for success, a negative kit status (M_ERR_..., mObj.h) passed on from the kit, or a
 * QEL_ACQ_E_... code of this layer; qelAcqStatusText names any of them.
 *
 * Cards by URI. qelAcqOpenUri opens the card a URI names, through the backend its scheme
 * selects; every other call works the same whichever backend serves the handle.
 *   `local:CARD[@PORT[/IRQ]]`  a card of the kit on this machine: card number CARD (1..16,
 *                              default 1) at base port PORT (hexadecimal, "0x" optional,
 *                              default 300) with interrupt line IRQ (default 0: none)
 *   `CARD[@PORT[/IRQ]]`        the same without the scheme; "" and "local:" are card 1 at 300
 *   `nats://[HOST[:PORT]]/NODE/CARD[?follow[=now]]` (`tls://` alike): card CARD of node NODE
 *                              through a NATS server (default 127.0.0.1:4222), when this build
 *                              has the network; the link's settings come from QEL_NATS_URL,
 *                              QEL_NATS_CREDS or QEL_NATS_USER and QEL_NATS_PASSWORD_FILE, and
 *                              QEL_NATS_CA, _CERT and _KEY; "?follow" reads a running
 *                              acquisition from its start without control, "?follow=now" from
 *                              its next block
 * "local:2@310/5" is qelAcqOpen(2, 0x310, 5, ...). Schemes are compared without regard to
 * case; a scheme that no backend of this build serves gives QEL_ACQ_E_BACKEND.
 *
 * Threads: a handle is used by one thread at a time. */
#ifndef QEL_QELACQ_H
#define QEL_QELACQ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** @name Status codes of this layer, below the kit's own (0..-31)
 * @{ */
#define QEL_ACQ_E_ARGUMENT (-101) /**< a null pointer or an argument outside its range */
#define QEL_ACQ_E_CHANNELS (-102) /**< channel range outside the card's channels */
#define QEL_ACQ_E_GAIN (-103)     /**< gain not 1, 2, 4 or 8 */
#define QEL_ACQ_E_RATE (-104)     /**< frame rate outside 0.1 Hz .. 100 kHz */
#define QEL_ACQ_E_RUNNING (-105)  /**< not allowed while acquiring */
#define QEL_ACQ_E_STOPPED (-106)  /**< read while not acquiring */
#define QEL_ACQ_E_BUSY (-107)     /**< the card number or its ports are held by another program */
#define QEL_ACQ_E_NO_CARD (-108)  /**< no card answers at the port */
#define QEL_ACQ_E_NO_DATA (-109)  /**< a triggered pass delivered no samples */
/** the layer could not allocate */
#define QEL_ACQ_E_NO_MEMORY (-110)
#define QEL_ACQ_E_BACKEND (-111)  /**< no backend for the URI's scheme */
#define QEL_ACQ_E_IRQ (-112)      /**< interrupt line not one the card can be set to */
/** @} */

/** @name Rate limits and the clock
 * @{ */
/** Lowest frame rate, paced in software. */
#define QEL_ACQ_RATE_MIN_HZ 0.1
/** Highest frame rate, on the card's clock. */
#define QEL_ACQ_RATE_MAX_HZ 100000.0
/** Step of the card's clock in microseconds. */
#define QEL_ACQ_CLOCK_STEP_US 10u
/** Longest clock period in steps (10.24 ms). */
#define QEL_ACQ_CLOCK_MAX_STEPS 1024u
#define QEL_ACQ_CODE_DATA_MASK 0xFFF8u /**< the bits of a code that carry data */
/** @} */

/** @name How frames are paced
 * @{ */
#define QEL_ACQ_PACING_CLOCK 1    /**< the card's clock: one pass per period */
#define QEL_ACQ_PACING_SOFTWARE 2 /**< reads trigger one pass when a frame is due */
/** @} */

/** @name Why frames are missing
 * @{ */
#define QEL_ACQ_GAP_OVERFLOW 1 /**< the card's FIFO overflowed */
#define QEL_ACQ_GAP_LATE 2     /**< a software-paced frame's period passed untriggered */
#define QEL_ACQ_GAP_STREAM 3   /**< a card on the network: its node's stream no longer held them */
/** @} */

/** An acquisition handle: one card's analog input; opaque. */
typedef struct QelAcq QelAcq;

/** What a rate request becomes. */
typedef struct QelAcqRatePlan {
  double rateHz;      /**< the rate the card really runs at */
  int pacing;         /**< QEL_ACQ_PACING_... */
  uint32_t periodUs;  /**< clock pacing: the clock period (a multiple of 10 us); else 0 */
} QelAcqRatePlan;

/** The settings and identity of a handle. */
typedef struct QelAcqInfo {
  int card;               /**< card number */
  uint32_t port;          /**< base port */
  int irq;                /**< interrupt line, 0 for none */
  int channelCount;       /**< input channels the card offers */
  int firstChannel;       /**< selected channels: firstChannel .. lastChannel */
  /** last selected channel */
  int lastChannel;
  int channels;           /**< channels per frame */
  int gain;               /**< 1, 2, 4 or 8 */
  int rangeLowMv;         /**< input range the card reports, at gain 1 */
  /** high end of the input range, at gain 1 */
  int rangeHighMv;
  double voltsPerCode;    /**< volts of one code at this gain and range */
  double requestedRateHz; /**< as asked */
  QelAcqRatePlan rate;    /**< as planned */
  int running;            /**< 1 between start and stop */
  char startUtc[40];      /**< UTC of frame 0, ISO 8601 with microseconds; "" before a start */
  int64_t startMonotonicNs; /**< CLOCK_MONOTONIC of frame 0; 0 before a start */
  char kitVersion[24];    /**< the kit's release */
  char hostVersion[48];   /**< the versions the kernel side reports: "PXNDRV 2.03, KQ7420 2.10" */
} QelAcqInfo;

/** What one read delivered. */
typedef struct QelAcqRead {
  uint64_t firstFrame; /**< index of the first frame on the time line (lost frames counted) */
  uint32_t frames;     /**< frames delivered */
  uint64_t lostBefore; /**< frames missing directly before firstFrame (0: none) */
  double firstTimeS;   /**< seconds from frame 0 to the first frame */
} QelAcqRead;

/** Running totals since the last start. */
typedef struct QelAcqStats {
  /** frames handed to reads */
  uint64_t framesDelivered;
  /** frames missing in gaps */
  uint64_t framesLost;
  uint64_t gaps;      /**< entries in the gap list */
  uint64_t overflows; /**< card FIFO overflows seen */
} QelAcqStats;

/** One stretch of missing frames. */
typedef struct QelAcqGap {
  uint64_t frame;  /**< time-line index of the first missing frame */
  uint64_t length; /**< frames missing */
  int cause;       /**< QEL_ACQ_GAP_... */
} QelAcqGap;

/** A short text for any kit or layer status ("time-out", "card busy", ...); never null. */
const char* qelAcqStatusText(int status);

/** Plans a frame rate without a card: the clock when its 10 us steps reach the rate (periods
 * 10 us .. 10.24 ms, rounded to the nearest step), software pacing below. QEL_ACQ_E_RATE
 * outside QEL_ACQ_RATE_MIN_HZ .. QEL_ACQ_RATE_MAX_HZ or for a rate that is not a number. */
int qelAcqPlanRate(double hz, QelAcqRatePlan* plan_);

/** Volts of a code at a gain over the range lowMv .. highMv (two's complement codes, the three
 * low bits dropped). */
double qelAcqCodeToVolts(uint16_t code, int gain, int lowMv, int highMv);

/** Opens card `card` (1..16) at base port `port` with interrupt line `irq` (0 for none) and
 * selects channel 0 alone, gain 1 and 1000 Hz. QEL_ACQ_E_BUSY when another program holds the
 * card or its ports, QEL_ACQ_E_IRQ when irq is not one of the card's lines, QEL_ACQ_E_NO_CARD
 * when no card answers at the port. */
int qelAcqOpen(int card, uint32_t port, int irq, QelAcq** a_);
/** Opens the card `uri` names (see "Cards by URI" above) with the same settings as qelAcqOpen;
 * QEL_ACQ_E_BACKEND for a scheme no backend has, QEL_ACQ_E_ARGUMENT for a null or malformed
 * URI, and otherwise what the backend's open says. */
int qelAcqOpenUri(const char* uri, QelAcq** a_);
/** Stops and closes the card; a null handle is ignored. */
int qelAcqClose(QelAcq* a);

/** @name Settings, while stopped
 * @{ */
/** Selects channels first .. last (QEL_ACQ_E_CHANNELS outside the card's), while stopped
 * (QEL_ACQ_E_RUNNING). */
int qelAcqSetChannels(QelAcq* a, int first, int last);
/** Sets the gain, 1, 2, 4 or 8 (QEL_ACQ_E_GAIN), while stopped (QEL_ACQ_E_RUNNING). */
int qelAcqSetGain(QelAcq* a, int gain);
/** Asks for a frame rate; the rate the card runs at goes to *actualHz_ (may be null). */
int qelAcqSetRate(QelAcq* a, double hz, double* actualHz_);
/** @} */

/** The handle's settings and identity into *info_. */
int qelAcqGetInfo(const QelAcq* a, QelAcqInfo* info_);

/** Starts acquiring: frame 0 is converted now; the counters and the gap list start afresh. */
int qelAcqStart(QelAcq* a);
/** Stops acquiring; frames not yet read are dropped. Stopping a stopped handle is a no-op. */
int qelAcqStop(QelAcq* a);

/** Reads up to maxFrames frames into codes (maxFrames x channels values, channel-interleaved),
 * and, when times is not null, each frame's seconds since frame 0 into times (measured for
 * software pacing, from the clock otherwise). Waits until maxFrames frames came, a gap
 * follows, or timeoutMs passed (0: only what is there; negative: no time limit). Returns the
 * number of frames (0 when the time ran out first) or a negative status; *r_ (may be null)
 * tells where they lie. */
int qelAcqRead(QelAcq* a, uint16_t* codes, double* times, uint32_t maxFrames, int timeoutMs,
               QelAcqRead* r_);

/** The running totals since the last start into *stats_. */
int qelAcqGetStats(const QelAcq* a, QelAcqStats* stats_);
/** Gap `index` (0 .. stats.gaps - 1) of the list. */
int qelAcqGetGap(const QelAcq* a, uint64_t index, QelAcqGap* gap_);

/** Codes of this handle's gain and range to volts: n values. */
int qelAcqToVolts(const QelAcq* a, const uint16_t* codes, double* volts, size_t n);

/** @name Outputs and the interrupt, whichever backend serves the handle
 * @{ */
/** Writes code to analog output `index` (0 or 1), enabling the output on its first use. */
int qelAcqSetOutputCode(QelAcq* a, int index, uint16_t code);
/** The range of output `index` (0 or 1) in millivolts. */
int qelAcqGetOutputRange(QelAcq* a, int index, int* lowMv_, int* highMv_);
/** Arms (on != 0) or disarms the card's interrupt. */
int qelAcqSetInterrupt(QelAcq* a, int on);
/** Waits up to timeoutMs for the card's interrupt, arming it first when it is not armed; the
 * card's interrupt count afterwards into *count_ (may be null). M_ERR_TIMEOUT when none came. */
int qelAcqWaitInterrupt(QelAcq* a, int timeoutMs, unsigned* count_);
/** @} */

/** Why this thread's last call failed, in its backend's own words when it has more to say than
 * the status ("card 1 on labpc1 is held by ..."); "" after a success or when the status says
 * all (then qelAcqStatusText names it). Valid until the thread's next call of this layer. */
const char* qelAcqLastReason(void);

struct CardInfo;
/** The kit's handle of the open card, for the kit's own calls on the same card (its outputs,
 * its interrupt unit). It stays owned by the acquisition handle: never close it; null for a
 * null handle and for a card that is not in this process's kit. */
struct CardInfo* qelAcqKitCard(QelAcq* a);

#ifdef __cplusplus
}
#endif

#endif
