// control.cpp - the control commands: one table of commands, each checked and applied on the
// host's loop.
#include "control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dev_card_registers.h"
#include "dev_resources.h"
#include "card_slots.h"
#include "kernel.h"
#include "log.h"
#include "host_options.h"
#include "qelw32.h"
#include "replay_file.h"

namespace qelk {

namespace {

// Both limits are inclusive and reach the checks through the max column of kFaults, so "stall
// 60000" passes and "stall 60001" is refused with the range in the message.
constexpr uint32_t kMaxDropInterrupts = 1'000'000;
constexpr uint32_t kMaxStallMs = 60'000;

// One control request on the host.
struct ControlCall {
  // runControl fills this struct by position, so the order of the fields matters. Apart from
  // nextFd it only refers to the caller's data and must not outlive the command.
  Kernel& kernel;
  const Client& client;  // who asks
  std::span<const std::string> args;  // the words after the command's name
  std::vector<UniqueFd>& fds;
  // Index of the next received fd not yet used. It runs on across all settings of one command, so
  // the fds must arrive in the order in which the settings need them.
  size_t nextFd = 0;
  // Text for the client, sent with a success as well as with a refusal; handleControl cuts it to
  // QELW_MAX_DATA bytes.
  std::string& reply;

  // Replaces any earlier reply text and gives back the error code, so a command can check and
  // leave in a single return statement.
  uint32_t refuse(const std::string& why) {
    reply = why;
    return ERROR_INVALID_PARAMETER;
  }
};

// One row of kCommands. run returns 0 or a Windows error code, which becomes the error of the
// reply packet.
struct ControlCommand {
  const char* name;
  const char* usage;
  uint32_t (*run)(ControlCall&);
};

// A recording shipped by the client: fine units, native int32, in a regular file (a memfd).
bool readShipped(const UniqueFd& fd, const std::string& name, std::shared_ptr<const Recording>& out,
                 std::string& err) {
  // The size must be positive before it is cast to size_t, and a whole number of samples: 4000
  // bytes give 1000 int32 values, 4002 are refused. The upper bound also limits the allocation
  // below, since the size comes from the client's file.
  struct stat st{};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size % static_cast<off_t>(sizeof(int32_t)) != 0 ||
      static_cast<size_t>(st.st_size) > kMaxReplayFrames * sizeof(int32_t)) {
    err = name + ": the recording's data did not arrive whole";
    return false;
  }
  auto rec = std::make_shared<Recording>();
  rec->source = name;
  rec->fine.resize(static_cast<size_t>(st.st_size) / sizeof(int32_t));
  auto* p = reinterpret_cast<char*>(rec->fine.data());
  size_t want = static_cast<size_t>(st.st_size), got = 0;
  while (got < want) {
    // pread may return less than asked, hence the loop, and it ignores the file position, so it
    // reads from the start wherever the client left the offset. A result of 0 means the file
    // shrank after fstat; it ends the loop as a failure.
    ssize_t n = pread(fd.get(), p + got, want - got, static_cast<off_t>(got));
    if (n <= 0) {
      err = name + ": the recording's data did not arrive whole";
      return false;
    }
    got += static_cast<size_t>(n);
  }
  // Handed over only once complete, so a failed read leaves the caller's pointer as it was.
  out = std::move(rec);
  return true;
}

// The simulated card at a base port, or null: set and fault are the simulator's own.
SimCard* simulatedAt(ControlCall& cc, uint32_t port) {
  CardModel* m = cc.kernel.bus().cardWithBase(port);
  return m ? m->simulated() : nullptr;
}

uint32_t runSet(ControlCall& cc) {
  struct Change {
    SimCard* card;
    int ch;
    InputSpec in;
  };
  if (cc.args.empty()) return cc.refuse("set needs PORT:CH=SIGNAL");
  std::vector<Change> changes;
  for (const std::string& a : cc.args) {
    uint32_t port = 0;
    int ch = 0;
    std::string signal, err;
    if (!splitSetting(a, port, ch, signal, err)) return cc.refuse(err);
    SimCard* card = simulatedAt(cc, port);
    if (!card) return cc.refuse("no simulated card at port " + a.substr(0, a.find(':')));
    ReplayLoader shipped = [&cc](const std::string& file, int, std::shared_ptr<const Recording>& out,
                                 std::string& why) {
      if (cc.nextFd >= cc.fds.size()) {
        why = file + ": the recording's data did not arrive";
        return false;
      }
      return readShipped(cc.fds[cc.nextFd++], file, out, why);
    };
    Change c{card, ch, {}};
    if (!parseSignal(signal, c.in, shipped, err)) return cc.refuse(a + ": " + err);
    changes.push_back(std::move(c));
  }
  // All or nothing: every setting was good, now each takes effect from the next conversion.
  int64_t now = cc.kernel.now();
  for (Change& c : changes) c.card->setInput(c.ch, std::move(c.in), now);
  return 0;
}

uint32_t runFault(ControlCall& cc) {
  struct FaultWord {
    const char* word;
    Fault fault;
    uint32_t max;  // of its number; 0: takes none
  };
  static constexpr FaultWord kFaults[] = {
      {"overflow", Fault::Overflow, 0},          {"drop-interrupts", Fault::DropInterrupts, kMaxDropInterrupts},
      {"unplug", Fault::Unplug, 0},              {"replug", Fault::Replug, 0},
      {"stall", Fault::Stall, kMaxStallMs},
  };
  constexpr const char* kUsage = "fault needs PORT overflow | drop-interrupts N | unplug | replug | stall MS";
  if (cc.args.size() < 2) return cc.refuse(kUsage);
  uint32_t port = 0;
  if (!parsePort(cc.args[0], port)) return cc.refuse("bad card port '" + cc.args[0] + "'");
  SimCard* card = simulatedAt(cc, port);
  if (!card) return cc.refuse("no simulated card at port " + cc.args[0]);
  for (const FaultWord& f : kFaults) {
    if (cc.args[1] != f.word) continue;
    uint32_t n = 0;
    if (f.max == 0 && cc.args.size() != 2) return cc.refuse(std::string(f.word) + " takes no number");
    if (f.max > 0) {
      char* end = nullptr;
      errno = 0;
      unsigned long v = cc.args.size() == 3 ? strtoul(cc.args[2].c_str(), &end, 10) : 0;
      if (cc.args.size() != 3 || cc.args[2].empty() || cc.args[2][0] == '-' || *end != '\0' || errno != 0 ||
          v == 0 || v > f.max)
        return cc.refuse(std::string(f.word) + " needs a number 1.." + std::to_string(f.max));
      n = static_cast<uint32_t>(v);
    }
    card->inject(f.fault, n, cc.kernel.now());
    cc.kernel.rescheduleBus();
    return 0;
  }
  return cc.refuse("unknown fault '" + cc.args[1] + "' (" + kUsage + ")");
}

// Ends the host once this reply is out: every connection closes, so its client's next call
// fails, and every open card goes back to its power-on state, as on SIGTERM.
uint32_t runStop(ControlCall& cc) {
  if (!cc.args.empty()) return cc.refuse("stop takes no arguments");
  logMsg(LogLevel::Info, "stop asked by process %d (%s): exiting", static_cast<int>(cc.client.pid),
         cc.client.comm.c_str());
  // Called before the reply exists: handleControl queues and tries to send it after this returns,
  // still within the same loop callback.
  cc.kernel.loop().stop();
  return 0;
}

std::string portText(uint32_t port) {
  // Room for the longest result, "0x" with eight hex digits and the terminator, 11 bytes; short
  // ports are padded, so 0x40 prints as 0x040.
  char text[16];
  snprintf(text, sizeof text, "0x%03X", port);
  return text;
}

// "process PID (NAME)" of a client, or nothing when it has gone or is the asker's own process.
std::string holderOf(ControlCall& cc, uint64_t clientId) {
  const Client* c = cc.kernel.client(clientId);
  if (!c || c->pid == cc.client.pid) return {};
  return "process " + std::to_string(c->pid) + " (" + c->comm + ")";
}

// Why card CARD at PORT would not open for the asking process, in the order the card module
// meets the obstacles: its card number or ports held by another process, then no card at the
// port.  An empty answer: nothing in the way now.
uint32_t runWhy(ControlCall& cc) {
  constexpr const char* kUsage = "why needs CARD (1..16) and PORT";
  if (cc.args.size() != 2) return cc.refuse(kUsage);
  const std::string& word = cc.args[0];
  if (word.empty() || word.size() > 2 || word.find_first_not_of("0123456789") != std::string::npos)
    return cc.refuse(kUsage);
  const unsigned long cardNo = std::stoul(word);
  uint32_t port = 0;
  if (cardNo < 1 || cardNo > M_KQ_CARD_NO_MAX || !parsePort(cc.args[1], port)) return cc.refuse(kUsage);
  const std::string card = "card " + std::to_string(cardNo);
  const int32_t base = static_cast<int32_t>(port);
  for (const auto& [id, e] : cc.kernel.registry().entries()) {
    std::string holder = e.shared ? std::string() : holderOf(cc, e.owner);
    if (holder.empty()) continue;
    if (e.type == M_KQ_CARD_TYPE && e.data == static_cast<int32_t>(cardNo)) {
      cc.reply = card + " is held by " + holder;
      return 0;
    }
    if (e.type == M_RES_PORT_RANGE && rangesOverlap(e.data, e.size, base, M_KQ_CARD_PORTS)) {
      uint32_t first = static_cast<uint32_t>(e.data);
      uint32_t last = first + static_cast<uint32_t>(e.size > 0 ? e.size - 1 : 0);
      cc.reply = "ports " + portText(first) + "-" + portText(last) + " are held by " + holder;
      return 0;
    }
  }
  // A card device opened without registrations (a program of its own).
  for (size_t no = 1; no < CardSlots::size(); ++no) {
    const CardSlot& s = cc.kernel.cardSlots()[no];
    std::string holder = s.open ? holderOf(cc, s.owner) : std::string();
    if (holder.empty()) continue;
    if (no == cardNo) {
      cc.reply = card + " is held by " + holder;
      return 0;
    }
    if (s.card && s.card->basePort() == port) {
      cc.reply = "the card at port " + portText(port) + " is held by " + holder;
      return 0;
    }
  }
  const CardModel* at = cc.kernel.bus().cardWithBase(port);
  if (!at || !at->plugged()) cc.reply = "no KQ-7420 answers at port " + portText(port);
  return 0;
}

// Every card on the bus that answers, one line each, for the kit's inventory: its base port,
// interrupt line (-1: none), input channels, and the card number and holder (pid, name) where
// a process registered it (0 and - where none did):
//   port=0x300 irq=5 channels=16 card=1 pid=123 name=trimtool
uint32_t runCards(ControlCall& cc) {
  if (!cc.args.empty()) return cc.refuse("cards takes no arguments");
  std::string out;
  for (const auto& model : cc.kernel.bus().cards()) {
    if (!model->plugged()) continue;
    const int32_t base = static_cast<int32_t>(model->basePort());
    int32_t cardNo = 0;
    uint64_t owner = 0;
    // The card device knows the number a card is open under; else the registrations tell who
    // holds its ports and under which number.
    for (size_t no = 1; owner == 0 && no < CardSlots::size(); ++no) {
      const CardSlot& slot = cc.kernel.cardSlots()[no];
      if (slot.open && slot.card == model.get()) {
        owner = slot.owner;
        cardNo = static_cast<int32_t>(no);
      }
    }
    for (const auto& [id, e] : cc.kernel.registry().entries()) {
      if (owner == 0 && e.type == M_RES_PORT_RANGE && !e.shared && rangesOverlap(e.data, e.size, base, M_KQ_CARD_PORTS))
        owner = e.owner;
    }
    for (const auto& [id, e] : cc.kernel.registry().entries()) {
      if (cardNo == 0 && owner != 0 && e.type == M_KQ_CARD_TYPE && e.owner == owner) cardNo = e.data;
    }
    const SimCard* sim = model->simulated();
    const Client* holder = owner != 0 ? cc.kernel.client(owner) : nullptr;
    char line[160];
    std::snprintf(line, sizeof line, "port=%s irq=%d channels=%d card=%d pid=%d name=%s\n",
                  portText(model->basePort()).c_str(), model->irqLine(), sim ? sim->config().channels : M_KQ_AIN_CHANNELS,
                  static_cast<int>(cardNo), holder ? static_cast<int>(holder->pid) : 0,
                  holder ? holder->comm.c_str() : "-");
    out += line;
  }
  cc.reply = out;
  return 0;
}

constexpr ControlCommand kCommands[] = {
    {"set", "set [--dir D] PORT:CH=SIGNAL...", runSet},
    {"fault", "fault [--dir D] PORT overflow | drop-interrupts N | unplug | replug | stall MS", runFault},
    {"stop", "stop [--dir D]", runStop},
    {"why", "why [--dir D] CARD PORT", runWhy},
    {"cards", "cards [--dir D]", runCards},
};

const ControlCommand* findCommand(const std::string& name) {
  for (const ControlCommand& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace

// Splits at the first ':' and the first '=', so the signal may itself contain either. With
// "0x300:3=X" the colon is at 5 and the '=' at 7, giving port text "0x300", channel "3" and signal
// "X". On failure err is set, ch and signal stay unchanged, but port may already be written.
bool splitSetting(const std::string& s, uint32_t& port, int& ch, std::string& signal, std::string& err) {
  size_t colon = s.find(':');
  size_t eq = s.find('=');
  if (colon == std::string::npos || eq == std::string::npos || eq < colon) {
    err = "expected PORT:CH=SIGNAL, got '" + s + "'";
    return false;
  }
  std::string chText = s.substr(colon + 1, eq - colon - 1);
  char* end = nullptr;
  errno = 0;
  long v = strtol(chText.c_str(), &end, 10);
  if (!parsePort(s.substr(0, colon), port)) {
    err = "bad card port in '" + s + "'";
    return false;
  }
  // The empty test is needed because strtol on "" returns 0 with end at the terminator, which
  // would pass as channel 0.
  if (chText.empty() || *end != '\0' || errno != 0 || v < 0 || v >= M_KQ_AIN_CHANNELS) {
    err = "channel must be 0..15 in '" + s + "'";
    return false;
  }
  ch = static_cast<int>(v);
  signal = s.substr(eq + 1);
  return true;
}

bool isControlCommand(const std::string& word) { return findCommand(word) != nullptr; }

std::string controlUsage() {
  std::string s;
  for (const ControlCommand& c : kCommands) s += std::string("       qel-kernel ") + c.usage + "\n";
  return s;
}

uint32_t runControl(Kernel& k, const Client& c, std::span<const std::string> words, std::vector<UniqueFd>& fds,
                    std::string& reply) {
  // Checked before the command is even looked up. The match is exact, so root is refused too
  // unless the host itself runs as root.
  if (c.uid != geteuid()) {
    reply = "control is served only to the host's own user";
    return ERROR_ACCESS_DENIED;
  }
  const ControlCommand* cmd = words.empty() ? nullptr : findCommand(words[0]);
  if (!cmd) {
    reply = "unknown control command";
    return ERROR_INVALID_PARAMETER;
  }
  ControlCall cc{k, c, words.subspan(1), fds, 0, reply};
  return cmd->run(cc);
}

}  // namespace qelk
