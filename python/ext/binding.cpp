// binding.cpp - the extension module qel._qel: the acquisition layer and the kit's calls on
// one open card, with NumPy buffers. Blocking calls release the GIL and wait in short slices,
// so a signal (Ctrl-C) is answered and a close from another thread is seen between them;
// errors become the package's exception classes through qel._errors.error_for_status.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "qel.h"
#include "qelacq.h"
#include "recording_schema.h"
#ifdef QEL_PY_NETWORK
#include "discover.h"
#endif

namespace py = pybind11;

namespace {


// The kit's and the layer's names that Python reads from the extension instead of retyping.
#define QEL_NAMED(x) std::pair<const char*, int> { #x, x }
constexpr std::pair<const char*, int> kExportedNames[] = {
    QEL_NAMED(M_OK), QEL_NAMED(M_ERR_FAIL), QEL_NAMED(M_ERR_KERNEL_VERSION),
    QEL_NAMED(M_ERR_RANGE), QEL_NAMED(M_ERR_NULL_HANDLE), QEL_NAMED(M_ERR_MARK),
    QEL_NAMED(M_ERR_UNIT_TYPE), QEL_NAMED(M_ERR_VERSION), QEL_NAMED(M_ERR_STATE),
    QEL_NAMED(M_ERR_NO_RESOURCE), QEL_NAMED(M_ERR_NOT_SUPPORTED), QEL_NAMED(M_ERR_MODULE_NOT_LOADED),
    QEL_NAMED(M_ERR_MODULE_LOAD), QEL_NAMED(M_ERR_MODULE_CLOSE), QEL_NAMED(M_ERR_OPEN),
    QEL_NAMED(M_ERR_CLOSE), QEL_NAMED(M_ERR_ALREADY_OPEN), QEL_NAMED(M_ERR_DRIVER_CLOSE),
    QEL_NAMED(M_ERR_INIT), QEL_NAMED(M_ERR_END), QEL_NAMED(M_ERR_LOCATE),
    QEL_NAMED(M_ERR_NO_MEMORY), QEL_NAMED(M_ERR_OVERFLOW), QEL_NAMED(M_ERR_TIMEOUT),
    QEL_NAMED(M_ERR_DEVICE_IO), QEL_NAMED(QEL_ACQ_E_ARGUMENT), QEL_NAMED(QEL_ACQ_E_CHANNELS),
    QEL_NAMED(QEL_ACQ_E_GAIN), QEL_NAMED(QEL_ACQ_E_RATE), QEL_NAMED(QEL_ACQ_E_RUNNING),
    QEL_NAMED(QEL_ACQ_E_STOPPED), QEL_NAMED(QEL_ACQ_E_BUSY), QEL_NAMED(QEL_ACQ_E_NO_CARD),
    QEL_NAMED(QEL_ACQ_E_NO_DATA), QEL_NAMED(QEL_ACQ_E_NO_MEMORY), QEL_NAMED(QEL_ACQ_E_BACKEND),
    QEL_NAMED(QEL_ACQ_E_IRQ),
    QEL_NAMED(M_KQ_CARD_TYPE), QEL_NAMED(M_KQ_HINT_ARM), QEL_NAMED(M_KQ_HINT_DISARM),
};
#undef QEL_NAMED
// Longest a blocking call waits in the layer before it looks at signals and at a close.
constexpr int kSliceMs = 20;
constexpr const char* kClosedText = "card closed";

using Clock = std::chrono::steady_clock;

// A failed call of the kit or the layer, carried to Python as its status.
struct StatusError {
  int status;
  std::string detail{};
};

// A pending KeyboardInterrupt (or what a signal handler raised) ends a wait.
void checkSignals() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// The end of a wait of timeoutMs (negative: none), and the next slice of it.
struct Wait {
  explicit Wait(int timeoutMs)
      : forever(timeoutMs < 0), end(Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0))) {}
  int sliceMs() const {
    if (forever) return kSliceMs;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kSliceMs));
  }
  bool over() const { return !forever && Clock::now() >= end; }
  bool forever;
  Clock::time_point end;
};

// A failure carries the backend's own words when it has more to say than the status.
void check(int status) {
  if (status != 0) throw StatusError{status, qelAcqLastReason()};
}

// Runs a call without the GIL and checks its status.
template <typename F>
int unlocked(F&& f) {
  // The GIL comes back when this object is destroyed, on return and on a throw alike, so the
  // caller's check() runs with it held. The callable must not touch Python objects, which is why
  // buffer pointers are taken before the call.
  py::gil_scoped_release release;
  return f();
}

py::dict infoDict(const QelAcqInfo& i) {
  py::dict d;
  d["card"] = i.card;
  d["port"] = i.port;
  d["irq"] = i.irq;
  d["channel_count"] = i.channelCount;
  d["first_channel"] = i.firstChannel;
  d["last_channel"] = i.lastChannel;
  d["gain"] = i.gain;
  d["range_mv"] = py::make_tuple(i.rangeLowMv, i.rangeHighMv);
  d["volts_per_code"] = i.voltsPerCode;
  d["requested_rate_hz"] = i.requestedRateHz;
  d["rate_hz"] = i.rate.rateHz;
  // Any pacing value other than the clock one is reported as software.
  d["pacing"] = i.rate.pacing == QEL_ACQ_PACING_CLOCK ? "clock" : "software";
  d["period_us"] = i.rate.periodUs;
  d["running"] = i.running != 0;
  d["start_time"] = std::string(i.startUtc);
  d["start_monotonic_ns"] = i.startMonotonicNs;
  d["kit_version"] = std::string(i.kitVersion);
  d["host_version"] = std::string(i.hostVersion);
  return d;
}

// One open card: the acquisition handle, and the kit's units of the same card for outputs
// and the interrupt. Every call into the handle holds life_ shared; close() takes it
// exclusively, so the handle is freed only when no call of another thread is inside it, and
// those calls, seeing closing_ between their slices, end with "card closed".
class Card {
 public:
  Card(int card, uint32_t port, int irq) {
    check(unlocked([&] { return qelAcqOpen(card, port, irq, &acq_); }));
  }
  // A card by URI: a local card, or one of a node on the network.
  explicit Card(const std::string& uri) {
    check(unlocked([&] { return qelAcqOpenUri(uri.c_str(), &acq_); }));
  }
  ~Card() { close(); }
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  void close() {
    closing_ = true;
    py::gil_scoped_release release;
    std::unique_lock lock(life_);
    if (acq_ == nullptr) return;
    hintEnabled_ = false;
    qelAcqClose(acq_);
    acq_ = nullptr;
  }

  // closing_ is set before acq_ changes, and read without the lock.
  bool closed() const { return closing_; }

  py::dict info() {
    return infoDict(inside([](QelAcq* a) {
      QelAcqInfo i{};
      check(qelAcqGetInfo(a, &i));
      return i;
    }));
  }

  void setChannels(int first, int last) {
    inside([&](QelAcq* a) { check(qelAcqSetChannels(a, first, last)); });
  }
  void setGain(int gain) {
    inside([&](QelAcq* a) { check(qelAcqSetGain(a, gain)); });
  }
  double setRate(double hz) {
    return inside([&](QelAcq* a) {
      double actual = 0;
      check(qelAcqSetRate(a, hz, &actual));
      return actual;
    });
  }
  void start() {
    inside([&](QelAcq* a) {
      held_ = Held{};
      check(qelAcqStart(a));
    });
  }
  // A stop after a close has nothing left to stop.
  void stop() {
    if (closed()) return;
    inside([&](QelAcq* a) {
      held_ = Held{};
      check(qelAcqStop(a));
    });
  }

  // Up to maxFrames frames: (codes frames x channels as int16, times or None, first frame,
  // frames lost before it, seconds of the first frame). It waits in slices; frames a slice
  // brings after a gap, when earlier slices already brought some, are held for the next
  // call, so a result never spans a gap.
  py::tuple read(uint32_t maxFrames, int timeoutMs, bool withTimes) {
    if (maxFrames == 0) throw StatusError{QEL_ACQ_E_ARGUMENT};
    const QelAcqInfo i = inside([](QelAcq* a) {
      QelAcqInfo info{};
      check(qelAcqGetInfo(a, &info));
      return info;
    });
    const auto channels = static_cast<size_t>(i.lastChannel - i.firstChannel + 1);
    py::array_t<int16_t> codes({static_cast<py::ssize_t>(maxFrames), static_cast<py::ssize_t>(channels)});
    py::array_t<double> times(withTimes ? static_cast<py::ssize_t>(maxFrames) : 0);
    auto* codeBuf = reinterpret_cast<uint16_t*>(codes.mutable_data());
    double* timeBuf = withTimes ? times.mutable_data() : nullptr;
    QelAcqRead head{};
    uint32_t got = takeHeld(codeBuf, timeBuf, maxFrames, channels, head);
    const Wait wait(timeoutMs);
    while (got < maxFrames) {
      const int slice = wait.sliceMs();
      const auto sliceEnd = Clock::now() + std::chrono::milliseconds(slice);
      QelAcqRead r{};
      const int n = inside([&](QelAcq* a) {
        return qelAcqRead(a, codeBuf + got * channels, timeBuf != nullptr ? timeBuf + got : nullptr,
                          maxFrames - got, slice, &r);
      });
      if (n < 0) throw StatusError{n};
      const auto frames = static_cast<uint32_t>(n);
      if (got == 0) {
        r.lostBefore += head.lostBefore;
        head = r;
        got = frames;
      } else if (r.lostBefore == 0) {
        got += frames;
        head.frames = got;
      } else {
        hold(codeBuf + got * channels, timeBuf != nullptr ? timeBuf + got : nullptr, frames, channels, r);
        break;
      }
      if (wait.over()) break;
      // A software-paced read gives up at once when its next frame falls past the slice.
      if (frames < maxFrames && Clock::now() < sliceEnd) {
        py::gil_scoped_release release;
        std::this_thread::sleep_until(sliceEnd);
      }
      checkSignals();
    }
    py::object c = codes;
    py::object t = py::none();
    if (got != maxFrames) c = codes[py::slice(0, got, 1)];
    if (withTimes) t = times[py::slice(0, got, 1)];
    return py::make_tuple(c, t, head.firstFrame, head.lostBefore, head.firstTimeS);
  }

  py::dict stats() {
    const QelAcqStats s = inside([](QelAcq* a) {
      QelAcqStats st{};
      check(qelAcqGetStats(a, &st));
      return st;
    });
    py::dict d;
    d["frames_delivered"] = s.framesDelivered;
    d["frames_lost"] = s.framesLost;
    d["gaps"] = s.gaps;
    d["overflows"] = s.overflows;
    return d;
  }

  std::vector<std::tuple<uint64_t, uint64_t, int>> gaps() {
    return inside([](QelAcq* a) {
      QelAcqStats s{};
      check(qelAcqGetStats(a, &s));
      std::vector<std::tuple<uint64_t, uint64_t, int>> out;
      for (uint64_t k = 0; k < s.gaps; ++k) {
        QelAcqGap g{};
        check(qelAcqGetGap(a, k, &g));
        out.emplace_back(g.frame, g.length, g.cause);
      }
      return out;
    });
  }

  py::array_t<double> toVolts(const py::array_t<int16_t, py::array::c_style | py::array::forcecast>& codes) {
    py::array_t<double> volts(codes.request().shape);
    const auto* src = reinterpret_cast<const uint16_t*>(codes.data());
    double* dst = volts.mutable_data();
    const auto n = static_cast<size_t>(codes.size());
    inside([&](QelAcq* a) { check(qelAcqToVolts(a, src, dst, n)); });
    return volts;
  }

  // One software-triggered pass over the selected channels while acquisition is stopped: the
  // codes of that pass.
  py::array_t<int16_t> trigger() {
    const QelAcqInfo i = inside([](QelAcq* a) {
      QelAcqInfo info{};
      check(qelAcqGetInfo(a, &info));
      return info;
    });
    if (i.running) throw StatusError{QEL_ACQ_E_RUNNING};
    const int channels = i.lastChannel - i.firstChannel + 1;
    py::array_t<int16_t> codes(channels);
    auto* buf = reinterpret_cast<unsigned short*>(codes.mutable_data());
    check(inside([&](QelAcq*) {
      UnitInfo* ain = unit(M_UNIT_AIN, M_KQ_UNIT_NO_AIN);
      int s = mAinEnable(ain);
      if (s != M_OK) return s;
      s = mAinTrigger(ain);
      int got = 0;
      for (int tries = 0; s == M_OK && got < channels && tries < kTriggerReads; ++tries) {
        const int n = _mAinRead(ain, channels - got, buf + got);
        if (n < 0) s = n;
        else got += n;
      }
      const int d = mAinDisable(ain);
      if (s == M_OK && got < channels) s = QEL_ACQ_E_NO_DATA;
      return s != M_OK ? s : d;
    }));
    return codes;
  }

  // Output `index` (0 or 1): write a code, read the range.
  void aoutPut(int index, uint16_t code) {
    inside([&](QelAcq* a) { check(qelAcqSetOutputCode(a, index, code)); });
  }
  std::tuple<int, int> aoutRange(int index) {
    return inside([&](QelAcq* a) {
      int low = 0, high = 0;
      check(qelAcqGetOutputRange(a, index, &low, &high));
      return std::tuple<int, int>{low, high};
    });
  }

  void interruptEnable() {
    inside([&](QelAcq* a) {
      check(qelAcqSetInterrupt(a, 1));
      hintEnabled_ = true;
    });
  }
  void interruptDisable() {
    inside([&](QelAcq* a) {
      if (!hintEnabled_) return;
      hintEnabled_ = false;
      check(qelAcqSetInterrupt(a, 0));
    });
  }
  bool interruptEnabled() const { return hintEnabled_; }
  // Waits for the card's interrupt, in slices; the interrupt count afterwards.
  unsigned interruptWait(int timeoutMs) {
    const Wait wait(timeoutMs);
    unsigned count = 0;
    for (;;) {
      const int slice = wait.sliceMs();
      const int rc = inside([&](QelAcq* a) {
        hintEnabled_ = true;
        return qelAcqWaitInterrupt(a, slice, &count);
      });
      if (rc == M_OK) break;
      if (rc != M_ERR_TIMEOUT || wait.over()) check(rc);
      checkSignals();
    }
    return count;
  }

 private:
  static constexpr int kTriggerReads = 1000;

  // Frames a read brought after a gap (or only the gap's length), for the next read.
  struct Held {
    std::vector<uint16_t> codes;
    std::vector<double> times;
    QelAcqRead read{};
  };

  // Runs f(handle) without the GIL while the handle cannot be freed.
  template <typename F>
  auto inside(F&& f) -> decltype(f(static_cast<QelAcq*>(nullptr))) {
    py::gil_scoped_release release;
    std::shared_lock lock(life_);
    if (closing_ || acq_ == nullptr) throw StatusError{M_ERR_STATE, kClosedText};
    return f(acq_);
  }

  void hold(const uint16_t* codes, const double* times, uint32_t frames, size_t channels,
            const QelAcqRead& r) {
    held_.codes.assign(codes, codes + frames * channels);
    held_.times.assign(times, times != nullptr ? times + frames : times);
    held_.read = r;
    held_.read.frames = frames;
  }

  // The held frames (as many as fit) into the buffers: their count, and their read in head.
  uint32_t takeHeld(uint16_t* codes, double* times, uint32_t maxFrames, size_t channels, QelAcqRead& head) {
    QelAcqRead& h = held_.read;
    if (h.frames == 0 && h.lostBefore == 0) return 0;
    const uint32_t n = std::min(h.frames, maxFrames);
    std::memcpy(codes, held_.codes.data(), sizeof(uint16_t) * n * channels);
    if (times != nullptr && !held_.times.empty()) std::memcpy(times, held_.times.data(), sizeof(double) * n);
    head = h;
    head.frames = n;
    held_.codes.erase(held_.codes.begin(), held_.codes.begin() + static_cast<std::ptrdiff_t>(n * channels));
    if (!held_.times.empty()) held_.times.erase(held_.times.begin(), held_.times.begin() + n);
    // The rest starts later: at its measured time, or n periods on (held frames follow a gap,
    // so their first frame is past 0).
    h.firstTimeS = !held_.times.empty() ? held_.times.front()
                                        : h.firstTimeS * static_cast<double>(h.firstFrame + n) /
                                              static_cast<double>(h.firstFrame);
    h.firstFrame += n;
    h.lostBefore = 0;
    h.frames -= n;
    return n;
  }

  // A unit of the kit's own card record: only a card of this machine has one.
  UnitInfo* unit(unsigned type, int no) const {
    CardInfo* card = qelAcqKitCard(acq_);
    if (card == nullptr) throw StatusError{M_ERR_NOT_SUPPORTED, "a card of another machine has no kit units here"};
    UnitInfo* u = nullptr;
    check(mCardGetUnit(card, type, no, &u));
    return u;
  }

  std::shared_mutex life_;
  std::atomic<bool> closing_{false};
  QelAcq* acq_ = nullptr;
  bool hintEnabled_ = false;
  Held held_;
};

// The drivers card modules registered with the kernel command driver, in any process:
// (card type, card number) in the command driver's order.
std::vector<std::tuple<unsigned, int>> registeredCards() {
  std::vector<std::tuple<unsigned, int>> out;
  NtdInfo ntd{};
  int rc = unlocked([&] { return mInitNtdComd(&ntd); });
  check(rc);
  {
    py::gil_scoped_release release;
    for (int index = 0;; ++index) {
      unsigned type = 0;
      // Preset to a failure value, so the loop also ends if the call leaves ret unwritten.
      int no = 0, ret = -1;
      _mGetDriverListNT(&ntd, index, &type, &no, &ret);
      // The list has no length to ask for; the first non-zero ret marks its end. With two drivers,
      // indexes 0 and 1 are stored and index 2 stops the loop.
      if (ret != 0) break;
      out.emplace_back(type, no);
    }
    mEndNtd(&ntd);
  }
  return out;
}

// The host's line per card on its bus (QelGetCardList), the host started first as for any open.
std::string cardList() {
  NtdInfo ntd{};
  check(unlocked([&] { return mInitNtdComd(&ntd); }));
  py::gil_scoped_release release;
  std::array<char, 8192> text{};
  QelGetCardList(text.data(), static_cast<DWORD>(text.size()));
  mEndNtd(&ntd);
  return text.data();
}

#ifdef QEL_PY_NETWORK
// The info JSON of every node on the server (the settings of QEL_NATS_*, server if given).
std::vector<std::string> nodes(const std::string& server, int timeoutMs) {
  qelnet::LinkSettings s;
  s.url = server;
  qelnet::fillFromEnvironment(s);
  s.name = "qel nodes";
  std::vector<std::string> infos;
  std::string why;
  bool ok = false;
  {
    py::gil_scoped_release release;
    ok = qelnet::discoverNodes(s, timeoutMs, infos, why);
  }
  if (!ok) throw StatusError{M_ERR_DEVICE_IO, why};
  return infos;
}
#endif

py::tuple planRate(double hz) {
  QelAcqRatePlan p{};
  check(qelAcqPlanRate(hz, &p));
  return py::make_tuple(p.rateHz, p.pacing == QEL_ACQ_PACING_CLOCK ? "clock" : "software", p.periodUs);
}

}  // namespace

PYBIND11_MODULE(_qel, m) {
  m.doc() = "The KQ-7420 kit's acquisition layer and card calls (use the qel package).";

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const StatusError& e) {
      py::object make = py::module_::import("qel._errors").attr("error_for_status");
      py::object err = !e.detail.empty() ? make(e.status, qelAcqStatusText(e.status), e.detail)
                                         : make(e.status, qelAcqStatusText(e.status));
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
    }
  });

  m.def("status_text", &qelAcqStatusText, py::arg("status"), "Short text of a kit or layer status.");
  m.def("plan_rate", &planRate, py::arg("hz"), "(actual rate, pacing, clock period in us) for a rate.");
  m.def("code_to_volts", &qelAcqCodeToVolts, py::arg("code"), py::arg("gain"), py::arg("low_mv"),
        py::arg("high_mv"));
  m.def("registered_cards", &registeredCards, "(card type, card number) of every registered driver.");
  m.def("card_list", &cardList, "A line per card on the kernel host's bus (port, irq, channels, card, holder).");
#ifdef QEL_PY_NETWORK
  m.def("nodes", &nodes, py::arg("server"), py::arg("timeout_ms"), "Info JSON of every node on a NATS server.");
#endif

  m.attr("RATE_MIN_HZ") = QEL_ACQ_RATE_MIN_HZ;
  m.attr("RATE_MAX_HZ") = QEL_ACQ_RATE_MAX_HZ;
  m.attr("GAP_OVERFLOW") = QEL_ACQ_GAP_OVERFLOW;
  m.attr("GAP_LATE") = QEL_ACQ_GAP_LATE;
  m.attr("CARD_TYPE") = M_KQ_CARD_TYPE;
  for (const auto& [name, value] : kExportedNames) m.attr(name) = value;
  // The recording's layout, so that qel.files reads and writes the names the recorder uses.
  py::module_ schema = m.def_submodule("schema", "Names of the layout of qel-record's recordings.");
#define QEL_REC_EXPORT(name) schema.attr(#name) = QEL_REC_##name;
  QEL_REC_SCHEMA_NAMES(QEL_REC_EXPORT)
#undef QEL_REC_EXPORT

  py::class_<Card>(m, "Card")
      .def(py::init<int, uint32_t, int>(), py::arg("card"), py::arg("port"), py::arg("irq"))
      .def(py::init<const std::string&>(), py::arg("uri"))
      .def("close", &Card::close)
      .def_property_readonly("closed", &Card::closed)
      .def("info", &Card::info)
      .def("set_channels", &Card::setChannels, py::arg("first"), py::arg("last"))
      .def("set_gain", &Card::setGain, py::arg("gain"))
      .def("set_rate", &Card::setRate, py::arg("hz"))
      .def("start", &Card::start)
      .def("stop", &Card::stop)
      .def("read", &Card::read, py::arg("max_frames"), py::arg("timeout_ms"), py::arg("with_times"))
      .def("stats", &Card::stats)
      .def("gaps", &Card::gaps)
      .def("to_volts", &Card::toVolts, py::arg("codes"))
      .def("trigger", &Card::trigger)
      .def("aout_put", &Card::aoutPut, py::arg("index"), py::arg("code"))
      .def("aout_range", &Card::aoutRange, py::arg("index"))
      .def("interrupt_enable", &Card::interruptEnable)
      .def("interrupt_disable", &Card::interruptDisable)
      .def_property_readonly("interrupt_enabled", &Card::interruptEnabled)
      .def("interrupt_wait", &Card::interruptWait, py::arg("timeout_ms"));
}
