/* dev_card_requests.h - the requests of the card device "KQ7420": control codes and blocks.
 *
 * Each request is one device I/O control whose block of 32-bit words is the input and the
 * output buffer, of the same size in both directions except read samples.  Codes follow the
 * NT command driver's scheme; the device answers the version request and reuses the codes of
 * the command driver's interrupt indices 21 to 28 with blocks of its own.  The id of every
 * interrupt request is the card number. */
#ifndef QEL_DEV_CARD_REQUESTS_H
#define QEL_DEV_CARD_REQUESTS_H

#include "dev_base.h"
#include "dev_ntd_commands.h"

#define M_CARD_DEV_CODE_GET_VERSION M_NTD_CODE_GET_VERSION /* block NtdGetVerCtb */
#define M_CARD_DEV_CODE_CREATE_INTRPT M_NTD_CTL_CODE(21u)
#define M_CARD_DEV_CODE_CLOSE_INTRPT M_NTD_CTL_CODE(22u)
#define M_CARD_DEV_CODE_ENABLE_INTRPT M_NTD_CTL_CODE(23u)
#define M_CARD_DEV_CODE_DISABLE_INTRPT M_NTD_CTL_CODE(24u)
#define M_CARD_DEV_CODE_GET_STATUS_INTRPT M_NTD_CTL_CODE(25u)
#define M_CARD_DEV_CODE_SET_COUNT_MASK_INTRPT M_NTD_CTL_CODE(26u)
#define M_CARD_DEV_CODE_SET_WORK_DATA M_NTD_CTL_CODE(27u)
#define M_CARD_DEV_CODE_GET_WORK_DATA M_NTD_CTL_CODE(28u)
#define M_CARD_DEV_CODE_OPEN_CARD M_NTD_CTL_CODE(101u)
#define M_CARD_DEV_CODE_CLOSE_CARD M_NTD_CTL_CODE(102u)
#define M_CARD_DEV_CODE_READ_AIN M_NTD_CTL_CODE(111u)
#define M_CARD_DEV_CODE_WRITE_CONTROL M_NTD_CTL_CODE(112u)

QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_CREATE_INTRPT == 0xC7252054u, "create interrupt code");
QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_GET_WORK_DATA == 0xC7252070u, "get work data code");
QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_OPEN_CARD == 0xC7252194u, "open card code");
QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_CLOSE_CARD == 0xC7252198u, "close card code");
QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_READ_AIN == 0xC72521BCu, "read samples code");
QEL_DEV_STATIC_ASSERT(M_CARD_DEV_CODE_WRITE_CONTROL == 0xC72521C0u, "write control code");

#define M_CARD_DEV_READ_AIN_MAX 1024 /* samples moved by one read request, at most */
#define M_CARD_DEV_WORK_WORDS 8      /* work words kept per card, index 0..7 */
#define M_CARD_DEV_SETTLE_NONE 0u    /* write control: acquisition being started */
#define M_CARD_DEV_SETTLE_US 10u     /* write control: acquisition being stopped or reset */

/* Open card and close card: card number, interrupt line (M_KQ_IRQ_NONE for none), base port;
 * close card sends the card number and two zero words. */
typedef struct CardDevCardCtb {
  int32_t cardNo;
  int32_t irqNo;
  uint32_t port;
} CardDevCardCtb;

QEL_DEV_STATIC_ASSERT(offsetof(CardDevCardCtb, cardNo) == 0, "CardDevCardCtb.cardNo");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevCardCtb, irqNo) == 4, "CardDevCardCtb.irqNo");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevCardCtb, port) == 8, "CardDevCardCtb.port");
QEL_DEV_STATIC_ASSERT(sizeof(CardDevCardCtb) == 12, "CardDevCardCtb size");

/* Interrupt requests: the id and three words whose meaning depends on the request.
 *   create:       arg the event's Win32 handle, data the base port
 *   enable:       arg the control-register value (interrupt mode) or 0
 *   get status:   data the status, count the interrupt count (returned)
 *   count mask:   arg the count mask
 *   work data:    arg the index, data the value (given by set, returned by get) */
typedef struct CardDevIntrptCtb {
  int32_t id;
  uint32_t arg;
  uint32_t data;
  uint32_t count;
} CardDevIntrptCtb;

QEL_DEV_STATIC_ASSERT(offsetof(CardDevIntrptCtb, id) == 0, "CardDevIntrptCtb.id");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevIntrptCtb, arg) == 4, "CardDevIntrptCtb.arg");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevIntrptCtb, data) == 8, "CardDevIntrptCtb.data");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevIntrptCtb, count) == 12, "CardDevIntrptCtb.count");
QEL_DEV_STATIC_ASSERT(sizeof(CardDevIntrptCtb) == 16, "CardDevIntrptCtb size");

/* Read samples: the block sent is the three words (card number, samples asked for, 0); the
 * answer is the same three words, got the number delivered (never more than max), followed by
 * the samples oldest first, in a buffer of M_CARD_DEV_READ_AIN_OUT_SIZE bytes. */
typedef struct CardDevReadAinCtb {
  int32_t cardNo;
  int32_t max; /* at most M_CARD_DEV_READ_AIN_MAX */
  int32_t got;
} CardDevReadAinCtb;

/* The answer as the caller receives it. */
typedef struct CardDevReadAinOut {
  CardDevReadAinCtb head;
  uint16_t samples[M_CARD_DEV_READ_AIN_MAX];
} CardDevReadAinOut;

#define M_CARD_DEV_READ_AIN_OUT_SIZE 2060u /* bytes of the answer: the words and every sample */

QEL_DEV_STATIC_ASSERT(offsetof(CardDevReadAinCtb, cardNo) == 0, "CardDevReadAinCtb.cardNo");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevReadAinCtb, max) == 4, "CardDevReadAinCtb.max");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevReadAinCtb, got) == 8, "CardDevReadAinCtb.got");
QEL_DEV_STATIC_ASSERT(sizeof(CardDevReadAinCtb) == 12, "CardDevReadAinCtb size");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevReadAinOut, samples) == sizeof(CardDevReadAinCtb),
                      "CardDevReadAinOut.samples");
QEL_DEV_STATIC_ASSERT(sizeof(CardDevReadAinOut) == M_CARD_DEV_READ_AIN_OUT_SIZE,
                      "CardDevReadAinOut size");

/* Write control: afterwards the card's control register holds newCtl; oldCtl is its current
 * value with bit 15 clear; settle is the delay in microseconds after the samples are flushed. */
typedef struct CardDevControlCtb {
  int32_t cardNo;
  uint32_t oldCtl;
  uint32_t newCtl;
  uint32_t settle;
} CardDevControlCtb;

QEL_DEV_STATIC_ASSERT(offsetof(CardDevControlCtb, cardNo) == 0, "CardDevControlCtb.cardNo");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevControlCtb, oldCtl) == 4, "CardDevControlCtb.oldCtl");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevControlCtb, newCtl) == 8, "CardDevControlCtb.newCtl");
QEL_DEV_STATIC_ASSERT(offsetof(CardDevControlCtb, settle) == 12, "CardDevControlCtb.settle");
QEL_DEV_STATIC_ASSERT(sizeof(CardDevControlCtb) == 16, "CardDevControlCtb size");

#endif
