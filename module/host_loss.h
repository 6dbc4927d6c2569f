/* host_loss.h - what the card module knows of the death of the kernel it talks to.
 *
 * A channel whose connection to the kernel broke stays broken: the platform fails every later
 * request on it at once.  The module notes the first such failure; from then on every card it
 * brought up before fails each call with M_ERR_DEVICE_IO, and the next card brought up opens
 * the module's channels afresh.  A card belongs to the channel generation it was brought up on. */
#ifndef KQ7420_HOST_LOSS_H
#define KQ7420_HOST_LOSS_H

#include <stdint.h>

namespace kq {

struct CardInstance;

// After a failed kernel request or a failed wait on an event the kernel signals: notes a
// broken channel (the last error says so).
void _mNoteRequestFailure();
// True once a channel broke since the channels were last opened.
bool _mChannelsLost();
// The current channel generation; a card brought up now belongs to it.
uint32_t _mChannelGeneration();
// Starts a new generation after the channels were opened afresh.
void _mChannelsRenewed();
// True when the card's channels broke or were replaced since it was brought up.
bool _mCardLost(const CardInstance* inst);

}  // namespace kq

#endif
