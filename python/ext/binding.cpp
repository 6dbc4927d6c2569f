// binding.cpp - the extension module qel._qel: the acquisition layer and the kit's calls on
// one open card, with NumPy buffers. Blocking calls release the GIL; errors become the
// package's exception classes through qel._errors.error_for_status.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qel.h"
#include "qelacq.h"

namespace py = pybind11;

namespace {

constexpr int kAoutUnits = M_KQ_AOUT_UNITS;
static_assert(M_KQ_UNIT_NO_AOUT2 == M_KQ_UNIT_NO_AOUT1 + 1, "output index + first unit number");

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
    QEL_NAMED(QEL_ACQ_E_NO_DATA), QEL_NAMED(QEL_ACQ_E_NO_MEMORY), QEL_NAMED(M_KQ_CARD_TYPE),
    QEL_NAMED(M_KQ_HINT_ARM), QEL_NAMED(M_KQ_HINT_DISARM),
};
#undef QEL_NAMED

// A failed call of the kit or the layer, carried to Python as its status.
struct StatusError {
  int status;
};

void check(int status) {
  if (status != 0) throw StatusError{status};
}

// Runs a call without the GIL and checks its status.
template <typename F>
int unlocked(F&& f) {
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
// and the interrupt.
class Card {
 public:
  Card(int card, uint32_t port, int irq) {
    check(unlocked([&] { return qelAcqOpen(card, port, irq, &acq_); }));
  }
  ~Card() { close(); }
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  void close() {
    if (acq_ == nullptr) return;
    if (hintEnabled_) mUnitControl(hint_, M_KQ_HINT_DISARM);
    hintEnabled_ = false;
    aoutEnabled_.fill(false);
    QelAcq* a = acq_;
    acq_ = nullptr;
    py::gil_scoped_release release;
    qelAcqClose(a);
  }

  bool closed() const { return acq_ == nullptr; }

  py::dict info() const {
    QelAcqInfo i{};
    check(qelAcqGetInfo(handle(), &i));
    return infoDict(i);
  }

  void setChannels(int first, int last) { check(qelAcqSetChannels(handle(), first, last)); }
  void setGain(int gain) { check(qelAcqSetGain(handle(), gain)); }
  double setRate(double hz) {
    double actual = 0;
    check(qelAcqSetRate(handle(), hz, &actual));
    return actual;
  }
  void start() { check(unlocked([&] { return qelAcqStart(handle()); })); }
  void stop() { check(unlocked([&] { return qelAcqStop(handle()); })); }

  // Up to maxFrames frames: (codes frames x channels as int16, times or None, first frame,
  // frames lost before it, seconds of the first frame).
  py::tuple read(uint32_t maxFrames, int timeoutMs, bool withTimes) {
    QelAcq* a = handle();
    QelAcqInfo i{};
    check(qelAcqGetInfo(a, &i));
    if (maxFrames == 0) throw StatusError{QEL_ACQ_E_ARGUMENT};
    const auto channels = static_cast<py::ssize_t>(i.lastChannel - i.firstChannel + 1);
    py::array_t<int16_t> codes({static_cast<py::ssize_t>(maxFrames), channels});
    py::array_t<double> times(withTimes ? static_cast<py::ssize_t>(maxFrames) : 0);
    auto* codeBuf = reinterpret_cast<uint16_t*>(codes.mutable_data());
    double* timeBuf = withTimes ? times.mutable_data() : nullptr;
    QelAcqRead r{};
    const int n =
        unlocked([&] { return qelAcqRead(a, codeBuf, timeBuf, maxFrames, timeoutMs, &r); });
    if (n < 0) throw StatusError{n};
    py::object c = codes;
    py::object t = py::none();
    if (static_cast<uint32_t>(n) != maxFrames) c = codes[py::slice(0, n, 1)];
    if (withTimes) t = times[py::slice(0, n, 1)];
    return py::make_tuple(c, t, r.firstFrame, r.lostBefore, r.firstTimeS);
  }

  py::dict stats() const {
    QelAcqStats s{};
    check(qelAcqGetStats(handle(), &s));
    py::dict d;
    d["frames_delivered"] = s.framesDelivered;
    d["frames_lost"] = s.framesLost;
    d["gaps"] = s.gaps;
    d["overflows"] = s.overflows;
    return d;
  }

  std::vector<std::tuple<uint64_t, uint64_t, int>> gaps() const {
    QelAcqStats s{};
    check(qelAcqGetStats(handle(), &s));
    std::vector<std::tuple<uint64_t, uint64_t, int>> out;
    for (uint64_t k = 0; k < s.gaps; ++k) {
      QelAcqGap g{};
      check(qelAcqGetGap(handle(), k, &g));
      out.emplace_back(g.frame, g.length, g.cause);
    }
    return out;
  }

  py::array_t<double> toVolts(const py::array_t<int16_t, py::array::c_style | py::array::forcecast>& codes) const {
    py::array_t<double> volts(codes.request().shape);
    check(qelAcqToVolts(handle(), reinterpret_cast<const uint16_t*>(codes.data()), volts.mutable_data(),
                        static_cast<size_t>(codes.size())));
    return volts;
  }

  // One software-triggered pass over the selected channels while acquisition is stopped: the
  // codes of that pass.
  py::array_t<int16_t> trigger() {
    QelAcqInfo i{};
    check(qelAcqGetInfo(handle(), &i));
    if (i.running) throw StatusError{QEL_ACQ_E_RUNNING};
    UnitInfo* ain = unit(M_UNIT_AIN, M_KQ_UNIT_NO_AIN);
    const int channels = i.lastChannel - i.firstChannel + 1;
    py::array_t<int16_t> codes(channels);
    auto* buf = reinterpret_cast<unsigned short*>(codes.mutable_data());
    const int rc = unlocked([&] {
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
    });
    check(rc);
    return codes;
  }

  // Output `index` (0 or 1): write a code, read the range.
  void aoutPut(int index, uint16_t code) {
    UnitInfo* u = aout(index);
    if (!aoutEnabled_[index]) {
      check(mAoutEnable(u));
      aoutEnabled_[index] = true;
    }
    check(unlocked([&] { return _mAoutPut(u, code); }));
  }
  std::tuple<int, int> aoutRange(int index) {
    int low = 0, high = 0;
    check(mAoutGetRange(aout(index), &low, &high));
    return {low, high};
  }

  void interruptEnable() {
    UnitInfo* u = unit(M_UNIT_HINT, M_KQ_UNIT_NO_HINT);
    check(mUnitControl(u, M_KQ_HINT_ARM));
    hint_ = u;
    hintEnabled_ = true;
  }
  void interruptDisable() {
    if (!hintEnabled_) return;
    hintEnabled_ = false;
    check(mUnitControl(hint_, M_KQ_HINT_DISARM));
  }
  bool interruptEnabled() const { return hintEnabled_; }
  // Waits for the card's interrupt; the interrupt count afterwards.
  unsigned interruptWait(int timeoutMs) {
    if (!hintEnabled_) interruptEnable();
    UnitInfo* u = hint_;
    check(unlocked([&] { return mHintWaitTrigger(u, timeoutMs); }));
    unsigned status = 0, count = 0;
    check(mHintGetStatus(u, &status, &count));
    return count;
  }

 private:
  static constexpr int kTriggerReads = 1000;

  QelAcq* handle() const {
    if (acq_ == nullptr) throw StatusError{QEL_ACQ_E_STOPPED};
    return acq_;
  }
  UnitInfo* unit(unsigned type, int no) const {
    UnitInfo* u = nullptr;
    check(mCardGetUnit(qelAcqKitCard(handle()), type, no, &u));
    return u;
  }
  UnitInfo* aout(int index) const {
    if (index < 0 || index >= kAoutUnits) throw StatusError{QEL_ACQ_E_ARGUMENT};
    return unit(M_UNIT_AOUT, M_KQ_UNIT_NO_AOUT1 + index);
  }

  QelAcq* acq_ = nullptr;
  UnitInfo* hint_ = nullptr;
  bool hintEnabled_ = false;
  std::array<bool, kAoutUnits> aoutEnabled_{};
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
      int no = 0, ret = -1;
      _mGetDriverListNT(&ntd, index, &type, &no, &ret);
      if (ret != 0) break;
      out.emplace_back(type, no);
    }
    mEndNtd(&ntd);
  }
  return out;
}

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
      py::object err = make(e.status, qelAcqStatusText(e.status));
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
    }
  });

  m.def("status_text", &qelAcqStatusText, py::arg("status"), "Short text of a kit or layer status.");
  m.def("plan_rate", &planRate, py::arg("hz"), "(actual rate, pacing, clock period in us) for a rate.");
  m.def("code_to_volts", &qelAcqCodeToVolts, py::arg("code"), py::arg("gain"), py::arg("low_mv"),
        py::arg("high_mv"));
  m.def("registered_cards", &registeredCards, "(card type, card number) of every registered driver.");

  m.attr("RATE_MIN_HZ") = QEL_ACQ_RATE_MIN_HZ;
  m.attr("RATE_MAX_HZ") = QEL_ACQ_RATE_MAX_HZ;
  m.attr("GAP_OVERFLOW") = QEL_ACQ_GAP_OVERFLOW;
  m.attr("GAP_LATE") = QEL_ACQ_GAP_LATE;
  m.attr("CARD_TYPE") = M_KQ_CARD_TYPE;
  for (const auto& [name, value] : kExportedNames) m.attr(name) = value;

  py::class_<Card>(m, "Card")
      .def(py::init<int, uint32_t, int>(), py::arg("card"), py::arg("port"), py::arg("irq"))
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
