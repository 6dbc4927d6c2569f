// record_options.h - the command line of qel-record.
#ifndef QEL_RECORD_RECORD_OPTIONS_H
#define QEL_RECORD_RECORD_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "output_formats.h"

namespace qelrec {

struct Options {
  std::string uri;              // --card URI: a card by URI (nats://...); else card, port, irq
  bool follow = false;          // --follow: read a card of the network without control
  int card = 1;
  uint32_t port = 0x300;
  int irq = 0;                  // 0: no interrupt line
  int firstChannel = 0;
  int lastChannel = 0;
  int gain = 1;
  double rateHz = 1000.0;
  double seconds = 0;           // -d; 0: not given
  uint64_t frames = 0;          // -n; 0: not given
  std::string output;           // -o; "-" for standard output
  const OutputFormat* format = nullptr;  // -f; null: told by the name
  bool codes = false;           // CSV: codes instead of volts
  bool quiet = false;
  bool force = false;           // replace an existing file
  double bufferSeconds = 4.0;   // the writer's buffer
  bool help = false;
};

// Parses argv[1..]; "" on success, else the message for the user.
std::string parseOptions(const std::vector<std::string>& args, Options& o);

// The format an output takes: the one given, else the one its name tells (see output_formats.h);
// null when the name does not tell.
const OutputFormat* resolveFormat(const Options& o);

}  // namespace qelrec

#endif
