// backend.h - the record a backend of the acquisition layer fills in, and the lookup of a URI
// in a table of them.
//
// A backend is how a handle reaches its card: the local kit today, another machine next. Each
// one is a record of its name, the URI prefix it answers to and its operations; the public
// calls in handle.cpp only look the backend up and forward, so the layers above never see
// which one serves them. A new backend is its file (a record and the operations on its own
// device struct, derived from QelAcqDevice) and one row in backends.cpp.
#ifndef QEL_ACQ_BACKEND_H
#define QEL_ACQ_BACKEND_H

#include <span>
#include <string>

#include "qelacq.h"

// What a backend keeps of one open card; each backend derives its own and casts back.
struct QelAcqDevice {};

// The operations behind the public calls of the same names, on the backend's own device. The
// handle has been checked to be non-null; every other argument arrives as the caller gave it.
struct QelAcqBackendOps {
  // Opens the card `target` names (the URI after the backend's prefix; a URI without a scheme
  // whole) and selects channel 0 alone, gain 1 and 1000 Hz.
  int (*open)(const char* target, QelAcqDevice** dev_);
  // Stops and closes the card and frees dev.
  int (*close)(QelAcqDevice* dev);
  int (*setChannels)(QelAcqDevice* dev, int first, int last);
  int (*setGain)(QelAcqDevice* dev, int gain);
  int (*setRate)(QelAcqDevice* dev, double hz, double* actualHz_);
  int (*getInfo)(const QelAcqDevice* dev, QelAcqInfo* info_);
  int (*start)(QelAcqDevice* dev);
  int (*stop)(QelAcqDevice* dev);
  int (*read)(QelAcqDevice* dev, uint16_t* codes, double* times, uint32_t maxFrames, int timeoutMs,
              QelAcqRead* r_);
  int (*getStats)(const QelAcqDevice* dev, QelAcqStats* stats_);
  int (*getGap)(const QelAcqDevice* dev, uint64_t index, QelAcqGap* gap_);
  // The kit's handle of the card; null (or no function) when the card is not in this process.
  struct CardInfo* (*kitCard)(QelAcqDevice* dev);
  int (*setOutput)(QelAcqDevice* dev, int index, uint16_t code);
  int (*outputRange)(QelAcqDevice* dev, int index, int* lowMv_, int* highMv_);
  int (*setInterrupt)(QelAcqDevice* dev, int on);
  int (*waitInterrupt)(QelAcqDevice* dev, int timeoutMs, unsigned* count_);
};

struct QelAcqBackend {
  const char* name;       // "local"
  const char* uriPrefix;  // its scheme and colon, "local:"
  const QelAcqBackendOps* ops;
};

namespace qelacq {

using BackendTable = std::span<const QelAcqBackend* const>;

// The backends this build has (backends.cpp); the first takes a URI without a scheme.
BackendTable builtinBackends();

// The local kit's backend (local_backend.cpp), and its open of a card by number, port and
// interrupt line (session.cpp), behind qelAcqOpen.
extern const QelAcqBackend kLocalBackend;
int openLocal(int card, uint32_t port, int irq, QelAcqDevice** dev_);

#ifdef QEL_ACQ_NETWORK
// Cards of nodes on a NATS server (nats_backend.cpp): nats:// and tls://.
extern const QelAcqBackend kNatsBackend;
extern const QelAcqBackend kTlsBackend;
#endif

// A backend's own words for the failure it is about to return, for qelAcqLastReason.
void setReason(const std::string& why);

// The row of `table` whose prefix begins `uri` (the scheme compared without regard to case),
// and in *target the rest of the URI; a URI without a scheme goes whole to the first row.
// QEL_ACQ_E_BACKEND when no row has the URI's scheme, QEL_ACQ_E_ARGUMENT for a null URI or
// an empty table.
int findBackend(BackendTable table, const char* uri, const QelAcqBackend** backend_,
                const char** target_);

// Opens the card `uri` names through the row of `table` it selects (see qelAcqOpenUri).
int openWith(BackendTable table, const char* uri, QelAcq** a_);

}  // namespace qelacq

#endif
