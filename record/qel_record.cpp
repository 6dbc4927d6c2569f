// qel_record.cpp - qel-record: streams the analog input of a KQ-7420 card to an HDF5, CSV or
// raw file through the acquisition layer. The reads run in the main thread and hand blocks of
// about 100 ms to a writer thread through a bounded buffer, so a slow disk never stalls them;
// data goes only to the output, every status and progress text to standard error.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "block_queue.h"
#include "metadata.h"
#include "mono_clock.h"
#include "output_formats.h"
#include "progress.h"
#include "qelacq.h"
#include "record_loop.h"
#include "record_options.h"

namespace {

using namespace qelrec;

// Exit statuses, one meaning each.
constexpr int kExitComplete = 0;
constexpr int kExitError = 1;
constexpr int kExitLost = 3;
constexpr int kExitSignalBase = 128;  // 130 after Ctrl-C, 143 after SIGTERM, 129 after SIGHUP, 141 for a closed pipe

constexpr double kBlockSeconds = 0.1;       // frames per read: about this much time
constexpr uint32_t kMaxBlockFrames = 65536;
constexpr int kReadTimeoutMs = 200;          // how soon a stop request is seen
constexpr int64_t kProgressEveryNs = 100 * qelsys::kNsPerMs;
constexpr double kMinBufferBlocks = 2;  // the buffer holds at least this many reads

// Read by the writer thread too (its waits end on a stop), so an atomic rather than a
// volatile flag.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

// Stores the number and nothing else, as stdio and locks must not be used in a handler. The
// shutdown is left to main, which looks at the flag between reads.
void onSignal(int sig) { gSignal = sig; }

std::string usage() {
  return "usage: qel-record [--card N|URI [--follow]] [--port HEX] [--irq N] [-c FIRST-LAST] [--gain 1|2|4|8]\n"
         "                  [-r HZ] [-d SECONDS | -n FRAMES] -o FILE|- [-f " + formatBar() + "] [--codes]\n"
         "                  [--buffer SECONDS] [--force] [-q]\n"
         "\n"
         "Records the analog input of a KQ-7420 card: frames of the channels FIRST..LAST at HZ frames\n"
         "a second (clock-paced from 97.66 Hz to 100 kHz in 10 us steps, software-paced down to\n"
         "0.1 Hz), for SECONDS or FRAMES or until stopped (Ctrl-C, SIGTERM, a closed pipe).\n"
         "\n"
         "  --card N        card number, 1..16 (default 1)\n"
         "  --card URI      a card by URI: nats://[HOST[:PORT]]/NODE/CARD (tls:// alike), a card of\n"
         "                  a node on a NATS server (settings from QEL_NATS_*), or local:CARD[@PORT[/IRQ]]\n"
         "  --follow        with a nats:// URI: record the card's running acquisition from its\n"
         "                  start without taking control (channels, gain and rate are the node's)\n"
         "  --port HEX      base port (default 300)\n"
         "  --irq N         interrupt line, 0 for none (default 0)\n"
         "  -c FIRST-LAST   channel range (default 0-0)\n"
         "  --gain G        input gain (default 1)\n"
         "  -r HZ           frame rate asked for (default 1000); the card's rate is reported\n"
         "  -d SECONDS      record this long\n"
         "  -n FRAMES       record this many frames\n"
         "  -o FILE         output file; - for standard output\n"
         "  -f FORMAT       " + formatDefaults() + "\n"
         "  --codes         CSV: codes instead of volts\n"
         "  --buffer S      the writer's buffer in seconds of data (default 4)\n"
         "  --force         replace FILE (and its sidecar) if it exists; else an existing file is refused\n"
         "  -q              no progress line and no summary (losses are still reported)\n"
         "  -h, --help      this text\n"
         "\n"
         "Exit status: 0 complete, 3 frames were lost, 1 error, 130 after Ctrl-C, 143 after SIGTERM,\n"
         "129 after SIGHUP, 141 when the reader of standard output went away. See qel-record(1).\n";
}

void installSignals() {
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);  // a closed terminal or a dropped session: stop as for SIGTERM
  signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as EPIPE from the write
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "qel-record: %s\n", msg.c_str());
  return kExitError;
}

const char* signalName(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal";
}

std::string statusWords(int rc) { return std::string(qelAcqStatusText(rc)) + " (" + std::to_string(rc) + ")"; }

class ProgressLine {
 public:
  explicit ProgressLine(bool on) : on_(on) {}
  void show(const Progress& p) {
    if (!on_) return;
    const int64_t now = qelsys::monoNs();
    if (now - last_ < kProgressEveryNs) return;
    last_ = now;
    std::fprintf(stderr, "\r%s\x1b[K", progressLine(p).c_str());
    shown_ = true;
  }
  // Clears the line before other text goes to standard error.
  void clear() {
    if (shown_) std::fprintf(stderr, "\r\x1b[K");
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
  int64_t last_ = 0;
};

// The acquisition handle as the read loop sees it.
class AcqSource : public FrameSource {
 public:
  explicit AcqSource(QelAcq* a) : a_(a) {}
  int read(uint16_t* codes, double* times, uint32_t maxFrames, int timeoutMs, QelAcqRead& r) override {
    return qelAcqRead(a_, codes, times, maxFrames, timeoutMs, &r);
  }
  QelAcqStats stats() const override {
    QelAcqStats s{};
    qelAcqGetStats(a_, &s);
    return s;
  }
  bool gap(uint64_t index, QelAcqGap& g) const override { return qelAcqGetGap(a_, index, &g) == 0; }

 private:
  QelAcq* a_;
};

// Opens the card and applies the settings; 0 or the exit status after a message.
int setUp(const Options& o, QelAcq*& a) {
  char port[16];
  std::snprintf(port, sizeof port, "0x%X", o.port);
  if (o.follow && (o.uri.empty() || o.uri.rfind("local:", 0) == 0)) return fail("--follow is for a card on the network (--card nats://...)");
  const std::string uri = o.uri + (o.follow ? "?follow" : "");
  int rc = o.uri.empty() ? qelAcqOpen(o.card, o.port, o.irq, &a) : qelAcqOpenUri(uri.c_str(), &a);
  if (rc != 0 && !o.uri.empty()) {
    const std::string why = qelAcqLastReason();
    return fail("cannot open " + o.uri + ": " + (why.empty() ? statusWords(rc) : why));
  }
  if (rc != 0) {
    // The layer's reason says the cause as the tools do (who holds the card, which host, which
    // lines); without one, qel-kernel status still shows the holders.
    const std::string why = qelAcqLastReason();
    std::string hint = !why.empty() ? "; " + why : rc == QEL_ACQ_E_BUSY ? " (qel-kernel status shows who holds it)" : "";
    return fail("cannot open card " + std::to_string(o.card) + " at port " + port + ": " + statusWords(rc) + hint);
  }
  // A follower takes the running acquisition as it is.
  if (o.follow) return 0;
  rc = qelAcqSetChannels(a, o.firstChannel, o.lastChannel);
  if (rc != 0) {
    QelAcqInfo info{};
    qelAcqGetInfo(a, &info);
    return fail("bad channel range " + std::to_string(o.firstChannel) + "-" + std::to_string(o.lastChannel) + ": " +
                statusWords(rc) + "; the card has " + std::to_string(info.channelCount) + " channels, 0-" +
                std::to_string(info.channelCount - 1));
  }
  if ((rc = qelAcqSetGain(a, o.gain)) != 0) return fail("gain " + std::to_string(o.gain) + ": " + statusWords(rc));
  if ((rc = qelAcqSetRate(a, o.rateHz, nullptr)) != 0) {
    char hz[32];
    std::snprintf(hz, sizeof hz, "%g", o.rateHz);
    return fail(std::string("rate ") + hz + " Hz: " + statusWords(rc));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::string err = parseOptions(std::vector<std::string>(argv + 1, argv + argc), o);
  if (o.help) {
    std::fputs(usage().c_str(), stdout);
    return kExitComplete;
  }
  if (!err.empty()) return fail(err);
  QelAcqRatePlan plan{};
  if (const int rc = qelAcqPlanRate(o.rateHz, &plan); rc != 0) {
    char hz[32];
    std::snprintf(hz, sizeof hz, "%g", o.rateHz);
    return fail(std::string("rate ") + hz + " Hz: " + statusWords(rc));
  }
  const OutputFormat& format = *resolveFormat(o);
  if (o.output == "-" && format.binary && isatty(STDOUT_FILENO))
    return fail("will not write binary codes to a terminal: redirect standard output, or give -f csv");
  installSignals();

  QelAcq* a = nullptr;
  if (const int st = setUp(o, a); st != 0) {
    qelAcqClose(a);
    return st;
  }
  QelAcqInfo info{};
  qelAcqGetInfo(a, &info);
  const int nch = info.channels;
  const double rate = info.rate.rateHz;
  std::string werr;
  std::unique_ptr<Writer> writer =
      format.make({o.output, nch, info.rate.pacing == QEL_ACQ_PACING_SOFTWARE, o.codes, o.force, [] { return gSignal != 0; }}, werr);
  if (!writer) {
    qelAcqClose(a);
    fail(werr);
    return gSignal != 0 ? kExitSignalBase + gSignal : kExitError;
  }
  const auto block = static_cast<uint32_t>(std::clamp(rate * kBlockSeconds, 1.0, double{kMaxBlockFrames}));
  const double frameBytes = nch * 2.0 + 8.0;  // codes and a time
  const auto capacity = static_cast<size_t>(
      std::max(kMinBufferBlocks * block * frameBytes, o.bufferSeconds * rate * frameBytes));
  BlockQueue queue(capacity);
  const uint64_t target = o.frames > 0 ? o.frames
                          : o.seconds > 0 ? std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(o.seconds * rate)))
                                          : 0;

  if (const int rc = qelAcqStart(a); rc != 0) {
    writer->finish("not started");
    writer->discard();
    qelAcqClose(a);
    return fail("cannot start: " + statusWords(rc));
  }
  qelAcqGetInfo(a, &info);
  werr = writer->begin(describe(info));
  if (!werr.empty()) {
    qelAcqClose(a);
    writer->finish("not started");
    writer->discard();
    return fail(werr);
  }

  WriterThread wt(*writer, queue);
  std::thread writerThread([&] { wt.run(); });
  ProgressLine progress(!o.quiet && isatty(STDERR_FILENO));
  AcqSource source(a);
  const LoopEvents events{
      [&](const std::string& line) {
        progress.clear();
        std::fprintf(stderr, "%s\n", line.c_str());
      },
      [&](const Progress& p) { progress.show(p); },
      [] { return gSignal != 0; }};
  const LoopResult run = readFrames(source, queue, wt, {nch, block, target, rate, kReadTimeoutMs}, events);
  qelAcqStop(a);
  queue.close();
  writerThread.join();
  const Losses losses = lossesUpTo(source, target);
  qelAcqClose(a);
  const uint64_t dropped = queue.droppedFrames();
  const std::string ended = run.acqError != 0 ? "acquisition failed: " + statusWords(run.acqError)
                            : gSignal != 0   ? std::string("stopped by ") + signalName(gSignal)
                            : wt.readerGone()  ? std::string("the reader of standard output went away")
                                             : std::string("complete");
  std::string finishErr = writer->finish(ended);
  const uint64_t written = writer->framesWritten();
  progress.clear();

  const bool readerGone = wt.readerGone();
  // The writer keeps its first error; its finish may add what became of the output.
  std::string writeErr = finishErr.empty() ? wt.error() : finishErr;
  // A closed pipe is a way to stop, not a failure; a reader that took nothing after a stop
  // signal is told.
  std::string note;
  if (readerGone && gSignal != 0) note = writeErr;
  if (readerGone) writeErr.clear();
  uint64_t lost = 0;  // what the output misses
  for (const auto& g : wt.gaps()) lost += g.length;
  if (!o.quiet || lost > 0) {
    char line[512];
    std::snprintf(line, sizeof line, "qel-record: %llu frames of %d channel%s at %g Hz (%s) in %.3f s to %s; lost %llu",
                  static_cast<unsigned long long>(written), nch, nch == 1 ? "" : "s", rate,
                  info.rate.pacing == QEL_ACQ_PACING_CLOCK ? "clock" : "software", static_cast<double>(run.next) / rate,
                  o.output == "-" ? "standard output" : o.output.c_str(), static_cast<unsigned long long>(lost));
    std::string s = line;
    if (lost > 0)
      s += " (card FIFO overflow " + std::to_string(losses.overflow) + ", late software trigger " +
           std::to_string(losses.late) + ", writer buffer full " + std::to_string(dropped) + ")";
    std::fprintf(stderr, "%s\n", s.c_str());
  }
  if (!note.empty()) fail(note);
  if (run.acqError != 0) return fail("acquisition failed: " + statusWords(run.acqError));
  if (!writeErr.empty()) return fail(writeErr);
  if (gSignal != 0) return kExitSignalBase + gSignal;
  if (readerGone) return kExitSignalBase + SIGPIPE;
  return lost > 0 ? kExitLost : kExitComplete;
}
