// acquisition - clock-paced acquisition at the card's fastest rate (10 us, 100 kS/s) through a
// kernel host running in this process, with a client draining the FIFO in blocks of 1024
// through the card device's read-samples request.
//
// Channel 0 carries a ramp (one converter step per conversion), so a gap in the codes is a lost
// sample.  Prints the samples received, the losses (the overflow flag and the sequence check),
// and the CPU time of the host's thread and of the client.
//
//   acquisition [SECONDS]      (default 10)
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "clock.h"
#include "event_loop.h"
#include "host_options.h"
#include "protocol.h"
#include "server.h"
#include "sim_card.h"
#include "wire_client.h"

namespace {

using namespace qelk;

constexpr uint32_t kBase = 0x300;
constexpr int32_t kCardNo = 1;
constexpr uint16_t kField10us = 0x3FF;  // 1024 - 1 step
constexpr uint16_t kRampStep = 8;
// At 100 kS/s about 200 samples arrive in these 2 ms, well under one block of 1024.
constexpr int kIdleSleepUs = 2000;      // when a read brought less than a full block

// Also reads another thread's clock, as main does with the host's. Such a clock is valid only
// while its thread lives, so the last reading comes before the join.
double cpuSeconds(clockid_t clk) {
  timespec ts{};
  clock_gettime(clk, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool ctlOk(uint32_t err, const char* what) {
  if (err == 0) return true;
  fprintf(stderr, "acquisition: %s failed (error %u)\n", what, err);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 10.0;
  // atof gives 0 for text that is not a number, so that falls back to 10 s as well.
  if (seconds <= 0) seconds = 10.0;
  char tmpl[] = "/tmp/qel-bench-XXXXXX";
  // mkdtemp writes the final name into tmpl; the server's options and both clients then use this
  // same directory.
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    return 1;
  }
  Options o;
  o.dir = tmpl;
  o.idleExitSec = -1;
  CardConfig card = defaultCard();
  card.inputs[0].kind = InputSpec::Kind::Ramp;
  o.cards = {card};
  EventLoop loop;
  auto server = std::make_unique<Server>(o, loop);
  std::string err;
  // Started on this thread before the host thread exists, so a failure can be reported here and
  // the clients below connect to a server that has already started.
  if (server->start(err) != kExitOk) {
    fprintf(stderr, "acquisition: %s\n", err.c_str());
    return 1;
  }
  std::thread host([&server] { server->run(); });
  clockid_t hostClock;
  pthread_getcpuclockid(host.native_handle(), &hostClock);

  // Stays 1 when the devices cannot be opened or a set-up request fails.
  int rc = 1;
  {
    auto port = WireClient::connect(tmpl);
    auto dev = WireClient::connect(tmpl);
    if (!port || !dev || port->open(M_NTD_COMD_DEVICE) != 0 || dev->open(M_CARD_DEV_DEVICE) != 0) {
      fprintf(stderr, "acquisition: cannot open the devices\n");
    } else {
      CardDevCardCtb open{kCardNo, M_KQ_IRQ_NONE, kBase};
      ComdNtdPortCtb scan{kBase + 2, 1, 0, 0, 0, 0, 0};  // channel 0 alone, gain 1
      CardDevControlCtb start{kCardNo, 0, M_KQ_CTL_ACQ_ON | M_KQ_CTL_PACING | kField10us, 0};
      // The order counts: the card is opened, channel 0 is selected, and only then does the clock
      // start. The first failure skips the rest and the measurement.
      if (ctlOk(dev->ctl(M_CARD_DEV_CODE_OPEN_CARD, open), "open card") &&
          ctlOk(port->ctl(M_NTD_CODE_PORT_OUT_WORD, scan), "scan") &&
          ctlOk(dev->ctl(M_CARD_DEV_CODE_WRITE_CONTROL, start), "start")) {
        double host0 = cpuSeconds(hostClock), me0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        int64_t t0 = monoNs();
        int64_t end = t0 + static_cast<int64_t>(seconds * kNsPerSec);
        uint64_t got = 0, gaps = 0, missing = 0, requests = 0;
        bool first = true;
        uint16_t last = 0;
        bool stopped = false;
        for (;;) {
          // Reaching the end time only stops the clock. The loop goes on until a read brings
          // nothing, so samples still in the FIFO are counted too.
          if (!stopped && monoNs() >= end) {
            ComdNtdPortCtb stop{kBase, 1, M_KQ_CTL_ACQ_ON, 0, 0, 0, 0};  // clock off: the FIFO keeps its samples
            ctlOk(port->ctl(M_NTD_CODE_PORT_OUT_WORD, stop), "stop");
            stopped = true;
          }
          // Serves both ways: sent as the request, then overwritten from the start of the reply,
          // where got tells how many 16-bit samples follow it.
          CardDevReadAinCtb rq{kCardNo, static_cast<int32_t>(M_CARD_DEV_READ_AIN_MAX), 0};
          WireReply r = dev->call(M_CARD_DEV_CODE_READ_AIN, std::span<const uint8_t>(reinterpret_cast<uint8_t*>(&rq), sizeof rq),
                                  M_CARD_DEV_READ_AIN_OUT_SIZE);
          ++requests;
          if (r.error != 0 || r.out.size() < sizeof rq) {
            fprintf(stderr, "acquisition: read samples failed (error %u)\n", r.error);
            break;
          }
          memcpy(&rq, r.out.data(), sizeof rq);
          const uint8_t* p = r.out.data() + sizeof rq;
          for (int32_t i = 0; i < rq.got; ++i) {
            uint16_t v;
            memcpy(&v, p + 2 * i, sizeof v);
            // The difference is cut to 16 bits, so the ramp's wrap from 0xFFF8 to 0 still gives 8
            // and is no gap. A jump from 80 to 112 gives 32, and 32 / 8 - 1 = 3 samples missing.
            // The very first sample has no predecessor and is not checked.
            if (!first && static_cast<uint16_t>(v - last) != kRampStep) {
              ++gaps;
              missing += static_cast<uint16_t>(v - last) / kRampStep - 1;
            }
            first = false;
            last = v;
          }
          got += static_cast<uint64_t>(rq.got);
          if (stopped && rq.got == 0) break;
          // A full block suggests that more is waiting, so the next request follows at once.
          if (rq.got < static_cast<int32_t>(M_CARD_DEV_READ_AIN_MAX)) std::this_thread::sleep_for(std::chrono::microseconds(kIdleSleepUs));
        }
        // Includes the final drain, so it runs a little longer than the seconds asked for; the
        // host's CPU share is taken of this time.
        double elapsed = static_cast<double>(monoNs() - t0) / kNsPerSec;
        ComdNtdPortCtb sts{kBase, 1, 0, 0, 0, 0, 0};
        ctlOk(port->ctl(M_NTD_CODE_PORT_IN_WORD, sts), "status");
        bool overflow = (sts.indat & M_KQ_STS_OVERFLOW) != 0;
        printf("acquisition at 10 us (100 kS/s) for %.1f s, drained in blocks of %u\n", seconds, M_CARD_DEV_READ_AIN_MAX);
        printf("  samples received     %llu (expected about %.0f)\n", static_cast<unsigned long long>(got),
               seconds * 100000.0);
        printf("  read requests        %llu\n", static_cast<unsigned long long>(requests));
        printf("  overflow flag        %s\n", overflow ? "SET (samples lost)" : "clear");
        printf("  sequence gaps        %llu (%llu samples missing)\n", static_cast<unsigned long long>(gaps),
               static_cast<unsigned long long>(missing));
        printf("  host CPU time        %.3f s (%.1f%% of %.1f s)\n", cpuSeconds(hostClock) - host0,
               100.0 * (cpuSeconds(hostClock) - host0) / elapsed, elapsed);
        printf("  client CPU time      %.3f s\n", cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - me0);
        rc = (overflow || gaps) ? 2 : 0;
      }
    }
  }
  loop.wake();
  // The host thread works on the server, so it has to end before the server is destroyed; the
  // directory goes last.
  host.join();
  server.reset();
  std::error_code ec;
  // With ec a failed removal is not thrown, so the result of the run is still returned.
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
