// csv_writer.cpp - text: "# key: value" metadata lines, a header row time_s,ai0_V,..., one row
// per frame, and a "# gap" line where frames are missing (names in recording_schema.h).
#include <charconv>
#include <cstdio>

#include "fd_output.h"
#include "recording_schema.h"
#include "writer.h"

namespace qelrec {

namespace {

constexpr int kTimeDigits = 6;   // microseconds
constexpr int kVoltDigits = 6;   // microvolts, finer than a code at gain 8

// The header and each block end in a flush, and wholeBytes_ records the output length after it, so
// a block that fails partway can be cut back to the last good length. begin must come before
// write, which converts codes with the metadata stored there.
class CsvWriter : public Writer {
 public:
  CsvWriter(int channels, bool codes) : channels_(channels), codes_(codes) {}
  std::string open(const std::string& path, bool force, StopAsked stop) { return out_.open(path, force, stop); }
  void discard() override { out_.removeCreated(); }

  std::string begin(const Metadata& m) override {
    m_ = m;
    auto key = [](const char* k, const std::string& v) {
      return std::string(QEL_REC_CSV_KEY_PREFIX) + k + QEL_REC_CSV_KEY_SEPARATOR + v + "\n";
    };
    std::string h = QEL_REC_CSV_TITLE "\n";
    h += key(QEL_REC_KEY_START_TIME, m.startTime);
    h += key(QEL_REC_KEY_RATE_HZ, num(m.rateHz));
    h += key(QEL_REC_KEY_REQUESTED_RATE_HZ, num(m.requestedRateHz));
    h += key(QEL_REC_KEY_PACING, m.pacing);
    h += key(QEL_REC_KEY_GAIN, std::to_string(m.gain));
    h += key(QEL_REC_KEY_RANGE_MV, std::to_string(m.rangeLowMv) + " " + std::to_string(m.rangeHighMv));
    h += key(QEL_REC_KEY_VOLTS_PER_CODE, num(m.voltsPerCode));
    h += key(QEL_REC_KEY_CARD, std::to_string(m.card));
    char port[16];
    // At least three hex digits: 0x60 is written as 0x060.
    std::snprintf(port, sizeof port, "0x%03X", m.port);
    h += key(QEL_REC_KEY_PORT, port);
    h += key(QEL_REC_KEY_KIT_VERSION, m.kitVersion);
    h += key(QEL_REC_KEY_HOST_VERSION, m.hostVersion);
    h += key(QEL_REC_CSV_KEY_VALUES, codes_ ? QEL_REC_CSV_VALUES_CODES : QEL_REC_CSV_VALUES_VOLTS);
    h += QEL_REC_CSV_TIME_COLUMN;
    for (const auto& n : m.channelNames) h += "," + n + (codes_ ? QEL_REC_CSV_CODES_SUFFIX : QEL_REC_CSV_VOLTS_SUFFIX);
    h += "\n";
    out_.put(h);
    std::string err = out_.flush();
    wholeBytes_ = out_.written();
    return err;
  }

  std::string write(const Block& b) override {
    if (failed_) return out_.flush();
    // The gap line goes before the rows: a block starting at frame 500 with 20 lost reports start
    // 480, length 20. A block with no frames, as the queue makes for losses at the very end,
    // writes this line alone.
    if (b.lostBefore > 0) {
      char gap[96];
      const int n = std::snprintf(gap, sizeof gap, QEL_REC_CSV_GAP_FORMAT "\n",
                                  static_cast<unsigned long long>(b.firstFrame - b.lostBefore),
                                  static_cast<unsigned long long>(b.lostBefore));
      out_.put(gap, static_cast<size_t>(n));
    }
    // 544 bytes: 32 each for the time and sixteen channels, separators included. The commas and
    // the newline are stored without a test against end, so more channels need a larger buffer.
    char line[32 * 17];
    for (uint32_t f = 0; f < b.frames; ++f) {
      char* p = line;
      char* end = line + sizeof line;
      // to_chars ignores the locale, so the decimal mark is never a comma that would split a
      // column. It adds no terminating zero; p marks the end.
      p = std::to_chars(p, end, b.times[f], std::chars_format::fixed, kTimeDigits).ptr;
      for (int c = 0; c < channels_; ++c) {
        *p++ = ',';
        // Samples lie frame by frame: with 4 channels, frame 2, channel 1 is index 9. The cast
        // keeps the product from wrapping at 32 bits.
        const uint16_t code = b.codes[static_cast<size_t>(f) * channels_ + c];
        if (codes_) {
          // The stored bits are read as signed: 0xFFFF is written as -1.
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
  // Seventeen significant digits let a double be read back exactly; 0.1 becomes
  // 0.10000000000000001.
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
  // Never reset: after one failed block, later ones add no rows.
  bool failed_ = false;
};

}  // namespace

// The caller owns the result; null means error holds the reason, and success leaves error empty.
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
