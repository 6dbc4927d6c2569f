// status.cpp - "qel-kernel status": what the host holds, for a person asking why a card will
// not open.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "devices.h"
#include "card_slots.h"
#include "drv_interrupts.h"
#include "drv_timers.h"
#include "kernel.h"

namespace qelk {

namespace {

// Builds the plain-text report on the host's state as one growing string. The formatting helpers
// append to a string passed by reference, and Kernel::statusText calls them while it walks the
// cards, resource registrations, clients, timers and interrupts in turn. Owners are stored as
// client ids, so each is looked up in the client table to show a process. The report only reads:
// it is a const method and does not advance the simulated cards.
void add(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Each call formats into 256 bytes, so vsnprintf cuts a piece after 255 characters, its newline
// included. Text of unbounded length is therefore appended to the string directly.
void add(std::string& s, const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  s += line;
}

const char* bipolarText(const CardConfig& c) {
  if (c.bipolar1 && c.bipolar2) return "both";
  if (c.bipolar1) return "1";
  if (c.bipolar2) return "2";
  return "none";
}

// Outputs in volts, every input's signal and the active faults of one card.
void addSignals(std::string& s, const SimCard& card, int64_t nowNs) {
  add(s, "      output 1 %+.4f V (0x%04X)  output 2 %+.4f V (0x%04X)\n", card.outputVolts(0),
      card.writeLatch(M_KQ_REG_AOUT1), card.outputVolts(1), card.writeLatch(M_KQ_REG_AOUT2));
  const CardConfig& c = card.config();
  for (int ch = 0; ch < c.channels; ++ch) {
    const InputSpec& in = c.inputs[static_cast<size_t>(ch)];
    // A default input's text is worked out from its channel number; any other kind shows the text
    // kept in its spec.
    bool dflt = in.kind == InputSpec::Kind::Default;
    add(s, "      input %2d  ", ch);
    s += (dflt ? defaultSignalText(ch) + " (default)" : in.text) + "\n";  // a replay's path may be long
  }
  std::string faults = card.faultText(nowNs);
  s += "      faults: " + (faults.empty() ? std::string("none") : faults) + "\n";
}

}  // namespace

std::string Kernel::statusText(const std::string& dir) const {
  std::string s;
  // An id with no entry in the client table gives "?", so a record whose owner is not listed still
  // prints.
  auto who = [this](uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return std::string("?");
    return "pid " + std::to_string(it->second.pid) + " (" + it->second.comm + ")";
  };
  add(s, "kernel host pid %d, directory %s\n", static_cast<int>(getpid()), dir.c_str());
  add(s, "versions: %s 0x%04X, %s 0x%04X, %s 0x%04X\n", M_NTD_COMD_DEVICE, opts_.ntdVersion, M_VXD_COMD_DEVICE, opts_.vxdVersion,
      M_CARD_DEV_DEVICE, opts_.cardVersion);
  if (!opts_.configUsed.empty()) s += "scenario: " + opts_.configUsed + "\n";
  add(s, "\nsimulated cards:\n");
  for (const auto& model : bus_.cards()) {
    const SimCard* card = model->simulated();
    if (!card) continue;
    const CardConfig& c = card->config();
    std::string irq = c.irq < 0 ? "none" : std::to_string(c.irq);
    // The last port is inclusive: base 0x300 with 8 ports prints 0x300-0x307. The temporary string
    // behind the conversion text lives until the call ends, so its c_str() stays valid.
    add(s, "  port 0x%03X-0x%03X  irq %s  %d channels  bipolar %s  fifo %u  conversion %s", c.port,
        c.port + M_KQ_CARD_PORTS - 1, irq.c_str(), c.channels, bipolarText(c), c.fifo,
        c.convUs == 0 ? "instant" : (std::to_string(c.convUs) + " us").c_str());
    if (c.noise) add(s, "  noise %u", c.noise);
    // These values date from the card's last catch-up, since a const card cannot be moved on to
    // the present here.
    add(s, "\n      control 0x%04X  scan 0x%04X  status 0x%04X  %zu samples queued, %llu lost\n", card->control(),
        card->scan(), card->status(), card->fifoCount(), static_cast<unsigned long long>(card->lostSamples()));
    addSignals(s, *card, now());
    // Numbering starts at 1, so slot 0 is passed over. Slots are matched by card pointer, and each
    // open slot on this card gets its own line.
    for (size_t no = 1; no < cardSlots_->size(); ++no) {
      const CardSlot& slot = (*cardSlots_)[no];
      if (!slot.open || slot.card != model.get()) continue;
      std::string line = slot.irqNo < 0 ? "none" : std::to_string(slot.irqNo);
      add(s, "      open as card %zu (line %s%s) by %s\n", no, line.c_str(),
          slot.hasIntr ? (slot.armed ? ", interrupt armed" : ", interrupt connected") : "", who(slot.owner).c_str());
    }
  }
  add(s, "\nresource registrations:\n");
  if (registry_.entries().empty()) add(s, "  none\n");
  for (const auto& [id, e] : registry_.entries())
    add(s, "  id %d  type 0x%04X  data 0x%X (%d)  size %d  %s  held by %s\n", e.id, static_cast<unsigned>(e.type),
        static_cast<unsigned>(e.data), e.data, e.size, e.shared ? "shared" : "exclusive", who(e.owner).c_str());
  add(s, "\nopen channels:\n");
  // Counted separately because clients_ may hold only connections without a device, and then
  // "none" must still be printed.
  size_t channels = 0;
  for (const auto& [id, c] : clients_) {
    if (!c.device) continue;  // still opening
    ++channels;
    add(s, "  #%llu %-10s pid %d (%s)\n", static_cast<unsigned long long>(id), c.device->name,
        static_cast<int>(c.pid), c.comm.c_str());
  }
  if (channels == 0) add(s, "  none\n");
  // Unlike the sections above, this one is left out entirely when there are neither timers nor
  // interrupts.
  if (!timers_->entries().empty() || !intrs_->entries().empty()) {
    add(s, "\ncommand driver objects:\n");
    for (const auto& [id, t] : timers_->entries())
      add(s, "  timer %d  %s %d ms  %s  count %u  of %s\n", id, t.mode == kTimerPeriodic ? "periodic" : "one-shot",
          t.timeMs, t.running ? "running" : "stopped", t.count, who(t.owner).c_str());
    for (const auto& [id, o] : intrs_->entries())
      add(s, "  interrupt %d  line %d  %s  count %u  of %s\n", id, o.line, o.enabled ? "enabled" : "disabled",
          o.count, who(o.owner).c_str());
  }
  return s;
}

}  // namespace qelk
