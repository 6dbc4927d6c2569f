// metadata.cpp - the recording's description from the acquisition handle, as JSON.
#include "metadata.h"

#include <cstdio>

#include "recording_schema.h"

namespace qelrec {

namespace {

// Copies an acquisition's settings into a plain Metadata value and renders such a value as a
// single line of JSON. describe() does the copying; toJson() joins the text piece by piece, taking
// its string and floating-point tokens from the two helpers. Nothing is kept between calls, so the
// same Metadata can be rendered with or without the frame count, gaps and ending.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the
    // control-character test below; as 195 it is copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string number(double v) {
  char buf[32];
  // Seventeen significant digits let a reader recover the exact double: 0.1 is written as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

Metadata describe(const QelAcqInfo& info) {
  Metadata m;
  // Both ends are included: channels 2 to 4 give three names, numbered by channel and not by
  // position.
  for (int ch = info.firstChannel; ch <= info.lastChannel; ++ch)
    m.channelNames.push_back(QEL_REC_CHANNEL_PREFIX + std::to_string(ch));
  m.gain = info.gain;
  m.rangeLowMv = info.rangeLowMv;
  m.rangeHighMv = info.rangeHighMv;
  m.voltsPerCode = info.voltsPerCode;
  m.requestedRateHz = info.requestedRateHz;
  m.rateHz = info.rate.rateHz;
  m.pacing = info.rate.pacing == QEL_ACQ_PACING_CLOCK ? QEL_REC_PACING_CLOCK : QEL_REC_PACING_SOFTWARE;
  m.startTime = info.startUtc;
  m.card = info.card;
  m.port = info.port;
  m.kitVersion = info.kitVersion;
  m.hostVersion = info.hostVersion;
  return m;
}

std::string toJson(const Metadata& m, const uint64_t* frames, const std::vector<Gap>* gaps, const std::string* ended) {
  auto key = [](const char* k) { return quoted(k) + ": "; };
  std::string j = "{" + key(QEL_REC_KEY_CHANNEL_NAMES) + "[";
  for (size_t i = 0; i < m.channelNames.size(); ++i) j += (i ? ", " : "") + quoted(m.channelNames[i]);
  j += "], " + key(QEL_REC_KEY_GAIN) + std::to_string(m.gain);
  j += ", " + key(QEL_REC_KEY_RANGE_MV) + "[" + std::to_string(m.rangeLowMv) + ", " + std::to_string(m.rangeHighMv) + "]";
  j += ", " + key(QEL_REC_KEY_VOLTS_PER_CODE) + number(m.voltsPerCode);
  j += ", " + key(QEL_REC_KEY_REQUESTED_RATE_HZ) + number(m.requestedRateHz);
  j += ", " + key(QEL_REC_KEY_RATE_HZ) + number(m.rateHz);
  j += ", " + key(QEL_REC_KEY_PACING) + quoted(m.pacing);
  j += ", " + key(QEL_REC_KEY_START_TIME) + quoted(m.startTime);
  j += ", " + key(QEL_REC_KEY_CARD) + std::to_string(m.card);
  j += ", " + key(QEL_REC_KEY_PORT) + std::to_string(m.port);
  j += ", " + key(QEL_REC_KEY_KIT_VERSION) + quoted(m.kitVersion);
  j += ", " + key(QEL_REC_KEY_HOST_VERSION) + quoted(m.hostVersion);
  j += ", " + key(QEL_REC_RAW_KEY_DTYPE) + quoted(QEL_REC_RAW_DTYPE);
  // A null pointer leaves the key out, while a count of zero is still written as 0.
  if (frames != nullptr) j += ", " + key(QEL_REC_KEY_FRAMES) + std::to_string(*frames);
  if (gaps != nullptr) {
    j += ", " + key(QEL_REC_RAW_KEY_GAPS) + "[";
    for (size_t i = 0; i < gaps->size(); ++i)
      j += (i ? ", [" : "[") + std::to_string((*gaps)[i].frame) + ", " + std::to_string((*gaps)[i].length) + "]";
    j += "]";
  }
  if (ended != nullptr) j += ", " + key(QEL_REC_KEY_ENDED) + quoted(*ended);
  return j + "}";
}

}  // namespace qelrec
