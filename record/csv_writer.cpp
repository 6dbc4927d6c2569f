// csv_writer.cpp - text: "# key: value" metadata lines, a header row time_s,ai0_V,..., one row
// per frame, and a "# gap" line where frames are missing.
#include <charconv>
#include <cstdio>

#include "fd_output.h"
#include "writer.h"

namespace qelrec {

namespace {

constexpr int kTimeDigits = 6;   // microseconds
constexpr int kVoltDigits = 6;   // microvolts, finer than a code at gain 8

class CsvWriter : public Writer {
 public:
  CsvWriter(int channels, bool codes) : channels_(channels), codes_(codes) {}
  std::string open(const std::string& path, bool force, StopAsked stop) { return out_.open(path, force, stop); }
  void discard() override { out_.removeCreated(); }

  std::string begin(const Metadata& m) override {
    m_ = m;
    std::string h = "# qel-record\n";
    h += "# start_time: " + m.startTime + "\n";
    h += "# rate_hz: " + num(m.rateHz) + "\n";
    h += "# requested_rate_hz: " + num(m.requestedRateHz) + "\n";
    h += "# pacing: " + m.pacing + "\n";
    h += "# gain: " + std::to_string(m.gain) + "\n";
    h += "# range_mv: " + std::to_string(m.rangeLowMv) + " " + std::to_string(m.rangeHighMv) + "\n";
    h += "# volts_per_code: " + num(m.voltsPerCode) + "\n";
    h += "# card: " + std::to_string(m.card) + "\n";
    char port[16];
    std::snprintf(port, sizeof port, "0x%03X", m.port);
    h += std::string("# port: ") + port + "\n";
    h += "# kit_version: " + m.kitVersion + "\n";
    h += "# host_version: " + m.hostVersion + "\n";
    h += "# values: " + std::string(codes_ ? "codes (two's complement; the three low bits are not data)" : "volts") + "\n";
    h += "time_s";
    for (const auto& n : m.channelNames) h += "," + n + (codes_ ? "_code" : "_V");
    h += "\n";
    out_.put(h);
    std::string err = out_.flush();
    wholeBytes_ = out_.written();
    return err;
  }

  std::string write(const Block& b) override {
    if (failed_) return out_.flush();
    if (b.lostBefore > 0)
      out_.put("# gap: frame " + std::to_string(b.firstFrame - b.lostBefore) + ", " +
               std::to_string(b.lostBefore) + " frames lost\n");
    char line[32 * 17];
    for (uint32_t f = 0; f < b.frames; ++f) {
      char* p = line;
      char* end = line + sizeof line;
      p = std::to_chars(p, end, b.times[f], std::chars_format::fixed, kTimeDigits).ptr;
      for (int c = 0; c < channels_; ++c) {
        *p++ = ',';
        const uint16_t code = b.codes[static_cast<size_t>(f) * channels_ + c];
        if (codes_) {
          p = std::to_chars(p, end, static_cast<int16_t>(code)).ptr;
        } else {
          const double v = qelAcqCodeToVolts(code, m_.gain, m_.rangeLowMv, m_.rangeHighMv);
          p = std::to_chars(p, end, v, std::chars_format::fixed, kVoltDigits).ptr;
        }
      }
      *p++ = '\n';
      out_.put(line, static_cast<size_t>(p - line));
    }
    std::string err = out_.flush();
    if (!err.empty()) {
      // No half row, and no row of a block the summary does not count.
      failed_ = true;
      out_.cutTo(wholeBytes_);
      return err;
    }
    wholeBytes_ = out_.written();
    frames_ += b.frames;
    return "";
  }

  uint64_t framesWritten() const override { return frames_; }

  bool readerGone() const override { return out_.readerGone(); }

  std::string finish(const std::string&) override { return out_.close(); }

 private:
  static std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }

  int channels_;
  bool codes_;
  Metadata m_;
  FdOutput out_;
  uint64_t wholeBytes_ = 0;  // the output up to the last block written whole
  uint64_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Writer> makeCsvWriter(const WriterSetup& s, std::string& error) {
  auto w = std::make_unique<CsvWriter>(s.channels, s.codes);
  error = w->open(s.path, s.force, s.stop);
  if (!error.empty()) {
    w->discard();
    return nullptr;
  }
  return w;
}

}  // namespace qelrec
