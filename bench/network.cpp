// network.cpp - the kit's cards through a node and a NATS server, beside the floor of the same
// bytes through libnats alone and beside the local path: one card of 16 channels at 100 kHz
// recorded remotely (frames lost or repeated, node CPU against the local read loop's, a
// block's age from the node's clock at its first frame to the reader), eight such cards on one
// node, a remote one-frame read, the node's memory before and after. Everything on loopback,
// in private directories, ended by pid.
//   network [SECONDS]   seconds of each recording (default 10)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background_process.h"
#include "host_launcher.h"
#include "link.h"
#include "nats_broker.h"
#include "qelacq.h"
#include "remote_card.h"
#include "scoped_env.h"
#include "subjects.h"

namespace {

// Runs its measurements in sequence inside one main, printing a row for each as it finishes. The
// host comes up first, then the broker, then the node that depends on both, and measuring starts
// once the node's log says it serves. Local and remote recordings run the same channels, rate and
// length, so their rows compare directly. Costs are differences between two readings: this
// process's own CPU clock for local work, the node's /proc entry for remote work. Threads hand
// their results over through join, without locks.
constexpr int kCards = 8;
constexpr int kChannels = 16;
constexpr double kRate = 100000.0;

// The default clock suits durations. Callers pass the process CPU clock to measure the cost of all
// threads here, or the realtime clock to compare with a timestamp made by another process.
int64_t nowNs(clockid_t c = CLOCK_MONOTONIC) {
  timespec t{};
  clock_gettime(c, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// CPU seconds (user + system) and resident kB of process pid.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  // The command name sits in parentheses and may itself hold spaces or a closing parenthesis, so
  // fields are counted from the last one. Skipping two characters lands on the state letter, which
  // becomes v[0] as 0; that makes v[11] and v[12] the user and system ticks. At 100 ticks a
  // second, 250 + 50 ticks give 3.0 s.
  const auto close = s.rfind(')');
  std::istringstream f(s.substr(close + 2));
  std::string field;
  long long v[13] = {};
  for (int i = 0; i < 13 && f >> field; ++i) v[i] = std::atoll(field.c_str());
  return static_cast<double>(v[11] + v[12]) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The value follows the six characters of the label; atol skips the blanks before it and stops
  // at the unit. Without such a line the result is 0.
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Takes a copy, so sorting leaves the caller's order alone. The index is p times the size, cut to
// a whole number: of 30 values, 0.5 picks index 15 and 0.9 index 27. For p = 1 the product is 30,
// one past the end, hence the clamp to 29.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Recorded {
  uint64_t frames = 0, lost = 0, repeated = 0;
};

// Reads `seconds` of c's running acquisition; frames, lost and out of order.
Recorded drain(qelnet::RemoteCard& c, double seconds) {
  Recorded out;
  std::vector<uint16_t> codes(kChannels * 4096);
  // At 100 kHz, 10 s means 1,000,000 frames. The last read is counted whole, so the total may end
  // up to 4095 frames above this.
  const auto want = static_cast<uint64_t>(seconds * kRate);
  uint64_t next = 0;
  // The cap on passes ends the loop even if reads keep returning no frames.
  for (int i = 0; i < 1000000 && out.frames < want; ++i) {
    QelAcqRead r{};
    const int n = c.read(codes.data(), nullptr, 4096, 2000, r);
    if (n < 0) {
      std::fprintf(stderr, "network: read failed: %s\n", c.why().c_str());
      break;
    }
    if (n == 0) continue;
    // next is the frame number expected if nothing overlaps. A read that starts at 900 when 1000
    // was expected adds 100 repeated frames, which also stay in the frames total. A jump forward
    // adds nothing here, because losses come from lostBefore.
    if (r.firstFrame < next) out.repeated += next - r.firstFrame;
    out.lost += r.lostBefore;
    next = r.firstFrame + static_cast<uint64_t>(n);
    out.frames += static_cast<uint64_t>(n);
  }
  return out;
}

// Ages of the blocks of card 1 as a raw reader sees them: now - the node's clock at the first frame.
void watchAges(qelnet::Link& l, std::atomic<bool>& stop, std::vector<double>& agesMs) {
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = "QEL_labpc1";
  so.Ordered = true;
  // Delivery starts with blocks published after the subscription; older ones kept in the stream
  // would show up as huge ages.
  so.Config.DeliverPolicy = js_DeliverNew;
  natsSubscription* sub = nullptr;
  if (js_SubscribeSync(&sub, l.js(), "qel.v1.labpc1.1.ai", nullptr, &so, nullptr) != NATS_OK) return;
  while (!stop) {
    natsMsg* m = nullptr;
    // The 200 ms timeout bounds how long a quiet stream can keep the loop from seeing stop, and so
    // how long the caller's join waits.
    if (natsSubscription_NextMsg(&m, sub, 200) != NATS_OK) continue;
    const char* clock = nullptr;
    // The header text belongs to the message, so it is parsed before the message is destroyed. A
    // block without the header gives no sample. Nanoseconds become milliseconds: a difference of
    // 7,500,000 is 7.5 ms.
    if (natsMsgHeader_Get(m, QEL_NET_H_CLOCK_NS, &clock) == NATS_OK)
      agesMs.push_back(static_cast<double>(nowNs(CLOCK_REALTIME) - std::atoll(clock)) / 1e6);
    natsMsg_Destroy(m);
  }
  natsSubscription_Destroy(sub);  // readers may not delete consumers: the server ends it
}

// The floor: blocks of the same size and rate published into a stream and read back with libnats.
void floorRow(qeltest::NatsBroker& broker, double seconds) {
  std::string why;
  auto pub = qelnet::Link::connect(broker.settings("node"), why);
  auto sub = qelnet::Link::connect(broker.settings("viewer"), why);
  if (!pub || !sub) {
    std::printf("floor: %s\n", why.c_str());
    return;
  }
  // 100,000 / 200 is 500 frames; with 16 channels of 2 bytes a block is 16,000 bytes, and 10 s of
  // them are 2000 blocks.
  const int frames = static_cast<int>(kRate / 200);  // 5 ms blocks, as the node's default
  std::vector<char> block(static_cast<size_t>(frames) * kChannels * 2, 1);
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = "QEL_labpc1";
  so.Ordered = true;
  so.Config.DeliverPolicy = js_DeliverNew;
  natsSubscription* s = nullptr;
  // Subscribes before the first publish, since new-only delivery would skip earlier blocks. Number
  // 99 is outside the cards 1 to 8 that main configures, so these blocks stay apart from theirs.
  js_SubscribeSync(&s, sub->js(), "qel.v1.labpc1.99.ai", nullptr, &so, nullptr);
  const int blocks = static_cast<int>(seconds * 200);
  const double cpu0 = static_cast<double>(nowNs(CLOCK_PROCESS_CPUTIME_ID));
  const int64_t t0 = nowNs();
  // Reads while the main thread publishes. It gives up after 2 s without a message, so the join
  // below returns even when blocks are missing.
  std::thread reader([&] {
    for (int got = 0; got < blocks;) {
      natsMsg* m = nullptr;
      if (natsSubscription_NextMsg(&m, s, 2000) != NATS_OK) break;
      natsMsg_Destroy(m);
      ++got;
    }
  });
  // Publishes without pacing, so the row shows the highest rate reached, not the card's 3.2 MB/s.
  for (int i = 0; i < blocks; ++i)
    js_PublishAsync(pub->js(), "qel.v1.labpc1.99.ai", block.data(), static_cast<int>(block.size()), nullptr);
  // Waits for the outstanding acknowledgements, so the wall time covers delivery to the stream as
  // well as the sending.
  js_PublishAsyncComplete(pub->js(), nullptr);
  reader.join();
  const double wall = static_cast<double>(nowNs() - t0) / 1e9;
  const double cpu = (static_cast<double>(nowNs(CLOCK_PROCESS_CPUTIME_ID)) - cpu0) / 1e9;
  natsSubscription_Destroy(s);
  std::printf("%-44s %8.1f MB/s as fast as it goes (%.1f s of the card's blocks in %.2f s), "
              "publisher+reader CPU %.2f s\n",
              "floor: libnats publish+read, same blocks", block.size() * blocks / wall / 1e6, seconds, wall, cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  std::vector<std::string> hostOptions;
  for (int k = 0; k < kCards; ++k) {
    char spec[32];
    // Base addresses run from 0x300 to 0x370 in steps of 0x10. Card 0 alone gets an interrupt
    // line, the same 5 that the local path passes to qelAcqOpen.
    std::snprintf(spec, sizeof spec, "%x%s", 0x300 + 0x10 * k, k == 0 ? ",irq=5" : "");
    hostOptions.push_back("--card");
    hostOptions.push_back(spec);
  }
  qeltest::HostSettings hs;
  hs.exportEnv = true;
  qeltest::HostLauncher host(hostOptions, hs);
  qeltest::NatsBroker broker;
  if (!host.ready() || !broker.ready()) {
    std::fprintf(stderr, "network: %s %s\n", host.error().c_str(), broker.error().c_str());
    return 1;
  }
  std::vector<std::string> nodeArgs = {qeltest::programPath("qel-node"), "--server", broker.url(), "--name", "labpc1",
                                       "--user", broker.user("node"), "--password-file", broker.passwordFile("node")};
  for (int k = 0; k < kCards; ++k) {
    char spec[32];
    // Pairs card numbers with the addresses given to the host, from 1:300 to 8:370. The number is
    // also the last part of the address a remote card is opened by.
    std::snprintf(spec, sizeof spec, "%d:%x", k + 1, 0x300 + 0x10 * k);
    nodeArgs.push_back("--card");
    nodeArgs.push_back(spec);
  }
  // Declared after the host and the broker, so it is destroyed before them and does not outlive
  // what it talks to.
  qeltest::BackgroundProcess node(nodeArgs, host.env(), broker.dir() + "/node.log");
  if (!node.waitForLog("serves", 20000)) {
    std::fprintf(stderr, "network: qel-node: %s\n", node.log().c_str());
    return 1;
  }
  // The baseline is taken once the node serves but before any recording, so the closing row shows
  // what the recordings added.
  const long rss0 = residentKb(node.pid());
  std::printf("network: %g s a recording, 16 channels at 100 kHz (3.2 MB/s a card), loopback\n", seconds);
  floorRow(broker, seconds);

  // The local path: the same acquisition read in this process through the local backend.
  {
    QelAcq* a = nullptr;
    // If the open fails, this row is left out and the remote measurements still run.
    if (qelAcqOpen(1, 0x300, 5, &a) == 0) {
      qelAcqSetChannels(a, 0, kChannels - 1);
      qelAcqSetRate(a, kRate, nullptr);
      const int64_t c0 = nowNs(CLOCK_PROCESS_CPUTIME_ID), w0 = nowNs();
      qelAcqStart(a);
      std::vector<uint16_t> codes(kChannels * 4096);
      uint64_t frames = 0, lost = 0;
      while (frames < static_cast<uint64_t>(seconds * kRate)) {
        QelAcqRead r{};
        const int n = qelAcqRead(a, codes.data(), nullptr, 4096, 1000, &r);
        if (n < 0) break;
        frames += static_cast<uint64_t>(n);
        lost += r.lostBefore;
      }
      // Closed before the clocks are read, so the cost of ending the acquisition counts in the
      // row.
      qelAcqClose(a);
      const double cpu = static_cast<double>(nowNs(CLOCK_PROCESS_CPUTIME_ID) - c0) / 1e9;
      const double wall = static_cast<double>(nowNs() - w0) / 1e9;
      std::printf("%-44s %8llu frames, lost %llu, reader CPU %.1f %% of a core\n", "local: 1 card, read in process",
                  static_cast<unsigned long long>(frames), static_cast<unsigned long long>(lost), 100 * cpu / wall);
    }
  }

  // Both variables stay set until main returns, which covers every remote open below.
  const qeltest::ScopedEnv user("QEL_NATS_USER", broker.user("operator"));
  const qeltest::ScopedEnv pw("QEL_NATS_PASSWORD_FILE", broker.passwordFile("operator"));
  // Cuts the seven characters of the scheme and puts them back in front, then adds the node's
  // name; appending a card number completes the address.
  const std::string base = "nats://" + broker.url().substr(7) + "/labpc1/";
  std::string why;

  // One card, with a raw reader beside it timing the blocks' age.
  {
    std::unique_ptr<qelnet::RemoteCard> c;
    if (qelnet::RemoteCard::open(base + "1", c, why) != 0) {
      std::fprintf(stderr, "network: %s\n", why.c_str());
      return 1;
    }
    c->setChannels(0, kChannels - 1);
    c->setRate(kRate, nullptr);
    auto viewer = qelnet::Link::connect(broker.settings("viewer"), why);
    std::atomic<bool> stop{false};
    std::vector<double> ages;
    std::thread watcher([&] { watchAges(*viewer, stop, ages); });
    // Gives the watcher time to subscribe before the card starts, otherwise the first blocks would
    // go by untimed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double node0 = cpuSeconds(node.pid());
    const int64_t w0 = nowNs();
    c->start();
    const Recorded r = drain(*c, seconds);
    const double wall = static_cast<double>(nowNs() - w0) / 1e9;
    // Read before the stop, so the node's work to end the acquisition is not charged to the
    // recording. 3 s of CPU over 10 s of wall time prints as 30 %.
    const double nodeCpu = cpuSeconds(node.pid()) - node0;
    c->stop();
    stop = true;
    // The join must come before ages is read, as the watcher appends to it without a lock.
    watcher.join();
    std::printf("%-44s %8llu frames, lost %llu, repeated %llu, node CPU %.1f %% of a core\n",
                "remote: 1 card", static_cast<unsigned long long>(r.frames), static_cast<unsigned long long>(r.lost),
                static_cast<unsigned long long>(r.repeated), 100 * nodeCpu / wall);
    std::printf("%-44s p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu blocks\n",
                "remote: block age, node clock -> reader", percentile(ages, 0.5), percentile(ages, 0.99),
                percentile(ages, 1.0), ages.size());

    // A one-frame read: start, one frame, stop.
    std::vector<double> ms;
    // Reuses the open card with a single channel, so the times below leave out opening and
    // settings.
    c->setChannels(0, 0);
    c->setRate(1000, nullptr);
    std::vector<uint16_t> one(16);
    for (int i = 0; i < 30; ++i) {
      const int64_t t = nowNs();
      c->start();
      QelAcqRead rr{};
      c->read(one.data(), nullptr, 1, 2000, rr);
      c->stop();
      ms.push_back(static_cast<double>(nowNs() - t) / 1e6);
    }
    std::printf("%-44s median %.2f ms, p90 %.2f ms over 30 (start, read 1 frame, stop)\n", "remote: one-frame read",
                percentile(ms, 0.5), percentile(ms, 0.9));
  }

  // Eight cards on the one node.
  {
    std::vector<std::unique_ptr<qelnet::RemoteCard>> cards(kCards);
    // Opens and configures every card before the CPU baseline, keeping the setup out of the
    // figure. The card of the previous block was released when its scope ended.
    for (int k = 0; k < kCards; ++k) {
      if (qelnet::RemoteCard::open(base + std::to_string(k + 1), cards[k], why) != 0) {
        std::fprintf(stderr, "network: card %d: %s\n", k + 1, why.c_str());
        return 1;
      }
      cards[k]->setChannels(0, kChannels - 1);
      cards[k]->setRate(kRate, nullptr);
    }
    const double node0 = cpuSeconds(node.pid());
    const int64_t w0 = nowNs();
    std::vector<Recorded> rec(kCards);
    std::vector<std::thread> readers;
    for (int k = 0; k < kCards; ++k) cards[k]->start();
    // Every card is already running when the readers begin, so the node carries all eight at once.
    // rec has its full size beforehand and each thread writes its own element, so no lock is
    // needed; k is captured by value because the loop changes it.
    for (int k = 0; k < kCards; ++k) readers.emplace_back([&, k] { rec[k] = drain(*cards[k], seconds); });
    for (auto& t : readers) t.join();
    const double wall = static_cast<double>(nowNs() - w0) / 1e9;
    const double nodeCpu = cpuSeconds(node.pid()) - node0;
    Recorded sum;
    // The sums span all cards: 10 s should give at least 8,000,000 frames when no reader stops
    // early.
    for (const auto& r : rec) sum.frames += r.frames, sum.lost += r.lost, sum.repeated += r.repeated;
    for (auto& c : cards) c->stop();
    std::printf("%-44s %8llu frames, lost %llu, repeated %llu, node CPU %.1f %% of a core (%.1f %% a card)\n",
                "remote: 8 cards, one node, one server", static_cast<unsigned long long>(sum.frames),
                static_cast<unsigned long long>(sum.lost), static_cast<unsigned long long>(sum.repeated),
                100 * nodeCpu / wall, 100 * nodeCpu / wall / kCards);
  }
  std::printf("%-44s %ld kB at start, %ld kB at the end\n", "qel-node resident memory", rss0, residentKb(node.pid()));
  return 0;
}
