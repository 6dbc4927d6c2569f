/** @file dev_card_requests.h
 * @brief The requests of the card device "KQ7420": control codes and blocks.
 *
 * Each request is one device I/O control whose block of 32-bit words is the input and the
 * output buffer, of the same size in both directions except read samples.  Codes follow the
 * NT command driver's scheme; the device answers the version request and reuses the codes of
 * the command driver's interrupt indices 21 to 28 with blocks of its own.  The id of every
 * interrupt request is the card number.  A refused request is a failed device I/O control;
 * the card module reports it with the status its caller documents. */
#ifndef QEL_DEV_CARD_REQUESTS_H
#define QEL_DEV_CARD_REQUESTS_H

#include "dev_base.h"
#include "dev_ntd_commands.h"

/** @name Control codes
 * @{ */
/** Version (NtdGetVerCtb): the device's version word, accepted by the kit at 2.00 to 2.7F
 * (bits 8-15 2, bit 7 0). */
#define M_CARD_DEV_CODE_GET_VERSION M_NTD_CODE_GET_VERSION
/** Create interrupt (CardDevIntrptCtb): connects the card's line to an event that the device
 * signals whenever the card interrupts while the interrupt is armed. */
#define M_CARD_DEV_CODE_CREATE_INTRPT M_NTD_CTL_CODE(21u)
/** Close interrupt (CardDevIntrptCtb): disconnects the card's line from the event. */
#define M_CARD_DEV_CODE_CLOSE_INTRPT M_NTD_CTL_CODE(22u)
/** Enable interrupt (CardDevIntrptCtb): arms the interrupt. */
#define M_CARD_DEV_CODE_ENABLE_INTRPT M_NTD_CTL_CODE(23u)
/** Disable interrupt (CardDevIntrptCtb): disarms it. */
#define M_CARD_DEV_CODE_DISABLE_INTRPT M_NTD_CTL_CODE(24u)
/** Get status (CardDevIntrptCtb): the interrupt's status word and count (the kernel host: the
 * card's status register at the last counted interrupt, and the interrupts counted). */
#define M_CARD_DEV_CODE_GET_STATUS_INTRPT M_NTD_CTL_CODE(25u)
/** Set count mask (CardDevIntrptCtb): the device keeps the mask (the kernel host signals the
 * event only for interrupts whose count, masked, is 0; mask 0: every one). */
#define M_CARD_DEV_CODE_SET_COUNT_MASK_INTRPT M_NTD_CTL_CODE(26u)
/** Set work data (CardDevIntrptCtb): stores one of the card's M_CARD_DEV_WORK_WORDS work
 * words. */
#define M_CARD_DEV_CODE_SET_WORK_DATA M_NTD_CTL_CODE(27u)
/** Get work data (CardDevIntrptCtb): reads one work word back. */
#define M_CARD_DEV_CODE_GET_WORK_DATA M_NTD_CTL_CODE(28u)
/** Open card (CardDevCardCtb): takes the card at a base port into service under its card
 * number; refused when no card answers there or another process holds the number or the card. */
#define M_CARD_DEV_CODE_OPEN_CARD M_NTD_CTL_CODE(101u)
/** Close card (CardDevCardCtb): takes the card out of service; its interrupt goes with it. */
#define M_CARD_DEV_CODE_CLOSE_CARD M_NTD_CTL_CODE(102u)
/** Read samples (CardDevReadAinCtb in, CardDevReadAinOut out): the samples the card converted
 * since the last read, oldest first. */
#define M_CARD_DEV_CODE_READ_AIN M_NTD_CTL_CODE(111u)
/** Write control (CardDevControlCtb): writes the control register around a flush of the
 * samples and a settling delay. */
#define M_CARD_DEV_CODE_WRITE_CONTROL M_NTD_CTL_CODE(112u)
/** @} */

QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_CREATE_INTRPT == 0xC7252054u, "create interrupt code");
QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_GET_WORK_DATA == 0xC7252070u, "get work data code");
QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_OPEN_CARD == 0xC7252194u, "open card code");
QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_CLOSE_CARD == 0xC7252198u, "close card code");
QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_READ_AIN == 0xC72521BCu, "read samples code");
QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_WRITE_CONTROL == 0xC72521C0u, "write control code");

/** Samples moved by one read request, at most. */
#define M_CARD_DEV_READ_AIN_MAX 1024
/** Work words the device keeps per card, index 0..7. */
#define M_CARD_DEV_WORK_WORDS 8
/** Write control's settle when acquisition is being started: no delay. */
#define M_CARD_DEV_SETTLE_NONE 0u
/** Write control's settle, in microseconds, when acquisition is being stopped or reset. */
#define M_CARD_DEV_SETTLE_US 10u

/** Block of open card and close card, sent by the card module and returned unchanged; close
 * card sends the card number and two zero words. */
typedef struct CardDevCardCtb {
  int32_t cardNo; /**< card number, M_KQ_CARD_NO_MIN..M_KQ_CARD_NO_MAX */
  int32_t irqNo;  /**< the interrupt line the user gave, or M_KQ_IRQ_NONE */
  uint32_t port;  /**< the card's base port */
} CardDevCardCtb;

QEL_DEV_STATIC_ASSERT(offsetof(CardDevCardCtb, cardNo) == 0, "CardDevCardCtb.cardNo");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevCardCtb, irqNo) == 4, "CardDevCardCtb.irqNo");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevCardCtb, port) == 8, "CardDevCardCtb.port");
QEL_DEV_STATIC_ASSERT(sizeof(CardDevCardCtb) == 12, "CardDevCardCtb size");

/** Block of the interrupt requests: the id and three words whose meaning depends on the
 * request.  The card module fills it, words it does not name 0; the device writes only what
 * get status and get work data return.
 *
 * | request    | arg                          | data                     | count          |
 * |------------|------------------------------|--------------------------|----------------|
 * | create     | the event's Win32 handle     | the base port            | 0              |
 * | enable     | the control-register copy in interrupt mode, else 0 | 0 | 0              |
 * | get status | 0                            | the status (returned)    | the interrupt count (returned) |
 * | count mask | the count mask               | 0                        | 0              |
 * | work data  | the index, 0..7              | the value (given by set, returned by get) | 0 |
 *
 * Close and disable send the id alone. */
typedef struct CardDevIntrptCtb {
  int32_t id;     /**< the card number */
  uint32_t arg;   /**< first argument, by request (see the table) */
  uint32_t data;  /**< second argument or returned word, by request */
  uint32_t count; /**< the interrupt count, returned by get status */
} CardDevIntrptCtb;

QEL_DEV_STATIC_ASSERT(offsetof(CardDevIntrptCtb, id) == 0, "CardDevIntrptCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevIntrptCtb, arg) == 4, "CardDevIntrptCtb.arg");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevIntrptCtb, data) == 8, "CardDevIntrptCtb.data");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevIntrptCtb, count) == 12, "CardDevIntrptCtb.count");
QEL_DEV_STATIC_ASSERT(sizeof(CardDevIntrptCtb) == 16, "CardDevIntrptCtb size");

/** Block of read samples: the block sent is the three words (card number, samples asked for,
 * 0); the answer is the same three words, got the number delivered (never more than max),
 * followed by the samples oldest first, in a buffer of M_CARD_DEV_READ_AIN_OUT_SIZE bytes. */
typedef struct CardDevReadAinCtb {
  int32_t cardNo; /**< card number, sent by the module */
  int32_t max;    /**< samples asked for, at most M_CARD_DEV_READ_AIN_MAX; sent by the module */
  int32_t got;    /**< samples delivered, 0..max; sent as 0, written by the device */
} CardDevReadAinCtb;

/** The answer to read samples as the caller receives it: the device fills head.got samples. */
typedef struct CardDevReadAinOut {
  CardDevReadAinCtb head;                    /**< the request's words, got filled in */
  uint16_t samples[M_CARD_DEV_READ_AIN_MAX]; /**< the card's 16-bit codes, oldest first */
} CardDevReadAinOut;

/** Bytes of the answer to read samples: the three words and room for every sample. */
#define M_CARD_DEV_READ_AIN_OUT_SIZE 2060u

QEL_DEV_STATIC_ASSERT(offsetof(CardDevReadAinCtb, cardNo) == 0, "CardDevReadAinCtb.cardNo");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevReadAinCtb, max) == 4, "CardDevReadAinCtb.max");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevReadAinCtb, got) == 8, "CardDevReadAinCtb.got");
QEL_DEV_STATIC_ASSERT(sizeof(CardDevReadAinCtb) == 12, "CardDevReadAinCtb size");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevReadAinOut, samples) == sizeof(CardDevReadAinCtb),
                      "CardDevReadAinOut.samples");
QEL_DEV_STATIC_ASSERT(sizeof(CardDevReadAinOut) == M_CARD_DEV_READ_AIN_OUT_SIZE,
                      "CardDevReadAinOut size");

/** Block of write control, sent by the card module and returned unchanged: the device writes
 * oldCtl to the control register, flushes the samples, waits settle microseconds and writes
 * newCtl. */
typedef struct CardDevControlCtb {
  int32_t cardNo;  /**< card number */
  uint32_t oldCtl; /**< the control register's current value with M_KQ_CTL_ACQ_ON clear */
  uint32_t newCtl; /**< the value the control register holds afterwards */
  uint32_t settle; /**< M_CARD_DEV_SETTLE_US when acquisition is stopped or reset,
                        M_CARD_DEV_SETTLE_NONE when it is started */
} CardDevControlCtb;

QEL_DEV_STATIC_ASSERT(offsetof(CardDevControlCtb, cardNo) == 0, "CardDevControlCtb.cardNo");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevControlCtb, oldCtl) == 4, "CardDevControlCtb.oldCtl");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevControlCtb, newCtl) == 8, "CardDevControlCtb.newCtl");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevControlCtb, settle) == 12, "CardDevControlCtb.settle");
QEL_DEV_STATIC_ASSERT(sizeof(CardDevControlCtb) == 16, "CardDevControlCtb size");

#endif
