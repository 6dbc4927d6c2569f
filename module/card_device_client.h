/* card_device_client.h - requests of the card module to the card's own kernel device "KQ7420".
 *
 * Each request is one device I/O control on the module's cardDevice channel; the codes and
 * blocks are the device contract's (dev_card_requests.h).  Interrupt requests are identified
 * by the card number. */
#ifndef KQ7420_CARD_DEVICE_CLIENT_H
#define KQ7420_CARD_DEVICE_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "dev_card_requests.h"
#include "mObj.h"

namespace kq {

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
// Fetches up to min(max, M_CARD_DEV_READ_AIN_MAX) samples into buf; returns their number or -31.
int mCardDevReadAin(int cardNo, int max, uint16_t* buf);
int mCardDevWriteControl(int cardNo, uint32_t oldCtl, uint32_t newCtl, uint32_t settle);  // -31

}  // namespace kq

#endif
