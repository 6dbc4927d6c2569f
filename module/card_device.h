/* card_device.h - requests of the card module to the card's own kernel device "KQ7420".
 *
 * Each request is one device I/O control on the module's cardDevice channel with a block of
 * 32-bit words serving as input and output.  Interrupt requests are identified by the card
 * number. */
#ifndef KQ7420_CARD_DEVICE_H
#define KQ7420_CARD_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include "mObj.h"

namespace kq {

// Codes follow the command driver's scheme: device type 0xC725, buffered, any access.
constexpr uint32_t cardDevCode(uint32_t index) { return 0xC7252000u + 4u * index; }

inline constexpr uint32_t kCodeCreateIntrpt = cardDevCode(21);
inline constexpr uint32_t kCodeCloseIntrpt = cardDevCode(22);
inline constexpr uint32_t kCodeEnableIntrpt = cardDevCode(23);
inline constexpr uint32_t kCodeDisableIntrpt = cardDevCode(24);
inline constexpr uint32_t kCodeGetStatusIntrpt = cardDevCode(25);
inline constexpr uint32_t kCodeSetCountMaskIntrpt = cardDevCode(26);
inline constexpr uint32_t kCodeSetWorkData = cardDevCode(27);
inline constexpr uint32_t kCodeGetWorkData = cardDevCode(28);
inline constexpr uint32_t kCodeOpenCard = cardDevCode(101);
inline constexpr uint32_t kCodeCloseCard = cardDevCode(102);
inline constexpr uint32_t kCodeReadAin = cardDevCode(111);
inline constexpr uint32_t kCodeWriteControl = cardDevCode(112);

static_assert(kCodeCreateIntrpt == 0xC7252054u && kCodeGetWorkData == 0xC7252070u);
static_assert(kCodeOpenCard == 0xC7252194u && kCodeCloseCard == 0xC7252198u);
static_assert(kCodeReadAin == 0xC72521BCu && kCodeWriteControl == 0xC72521C0u);

inline constexpr int kReadAinMax = 1024;   // samples moved by one read request
inline constexpr int kWorkWords = 8;       // work words per card
inline constexpr uint32_t kSettleNone = 0; // write control: starting acquisition
// write control: stopping or resetting acquisition uses kSettleUs (card_regs.h)

// Open card / close card: card number, interrupt line (-1 none), base port.
struct CardDevCardCtb {
  int32_t cardNo;
  int32_t irqNo;   // 0 for close card
  uint32_t port;   // 0 for close card
};
static_assert(sizeof(CardDevCardCtb) == 12);
static_assert(offsetof(CardDevCardCtb, irqNo) == 4 && offsetof(CardDevCardCtb, port) == 8);

// Interrupt requests: the id and three words whose meaning depends on the request.
struct CardDevIntrptCtb {
  int32_t id;      // the card number
  uint32_t arg;    // create: event handle; enable: value; count mask; work index
  uint32_t data;   // create: base port; work value; status (returned)
  uint32_t count;  // interrupt count (returned)
};
static_assert(sizeof(CardDevIntrptCtb) == 16);
static_assert(offsetof(CardDevIntrptCtb, arg) == 4 && offsetof(CardDevIntrptCtb, data) == 8 &&
              offsetof(CardDevIntrptCtb, count) == 12);

// Read samples: 3 words in; 3 words and room for kReadAinMax samples out.
struct CardDevReadAinCtb {
  int32_t cardNo;
  int32_t max;     // samples asked for, at most kReadAinMax
  int32_t got;     // in: 0; out: samples delivered
  uint16_t samples[kReadAinMax];
};
inline constexpr uint32_t kReadAinInSize = 12;
static_assert(sizeof(CardDevReadAinCtb) == 2060);
static_assert(offsetof(CardDevReadAinCtb, max) == 4 && offsetof(CardDevReadAinCtb, got) == 8 &&
              offsetof(CardDevReadAinCtb, samples) == kReadAinInSize);

// Write control: card number, old value (bit 15 clear), new value, settling delay in us.
struct CardDevControlCtb {
  int32_t cardNo;
  uint32_t oldCtl;
  uint32_t newCtl;
  uint32_t settle;
};
static_assert(sizeof(CardDevControlCtb) == 16);
static_assert(offsetof(CardDevControlCtb, oldCtl) == 4 &&
              offsetof(CardDevControlCtb, newCtl) == 8 && offsetof(CardDevControlCtb, settle) == 12);

// The requests; each returns 0 or the failure status of its kind.
int mCardDevOpenCard(int cardNo, int irqNo, uint32_t port);                  // -1
int mCardDevCloseCard(int cardNo);                                           // -1
int mCardDevCreateIntrpt(int cardNo, void* hEvent, uint32_t port);           // -17
int mCardDevCloseIntrpt(int id);                                             // -18
int mCardDevEnableIntrpt(int id, uint32_t value);                            // -1
int mCardDevDisableIntrpt(int id);                                           // -1
int mCardDevGetStatusIntrpt(int id, uint32_t* status_, uint32_t* count_);    // -1
int mCardDevSetCountMaskIntrpt(int id, uint32_t count);                      // -1
int mCardDevSetWorkData(int id, int index, uint32_t value);                  // -1
int mCardDevGetWorkData(int id, int index, uint32_t* value_);                // -1
// Fetches up to min(max, kReadAinMax) samples into buf; returns their number or -31.
int mCardDevReadAin(int cardNo, int max, uint16_t* buf);
int mCardDevWriteControl(int cardNo, uint32_t oldCtl, uint32_t newCtl, uint32_t settle);  // -31

}  // namespace kq

#endif
