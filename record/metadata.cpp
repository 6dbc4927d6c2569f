// metadata.cpp - the recording's description from the acquisition handle, as JSON.
#include "metadata.h"

#include <cstdio>

namespace qelrec {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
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
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

Metadata describe(const QelAcqInfo& info) {
  Metadata m;
  for (int ch = info.firstChannel; ch <= info.lastChannel; ++ch) m.channelNames.push_back("ai" + std::to_string(ch));
  m.gain = info.gain;
  m.rangeLowMv = info.rangeLowMv;
  m.rangeHighMv = info.rangeHighMv;
  m.voltsPerCode = info.voltsPerCode;
  m.requestedRateHz = info.requestedRateHz;
  m.rateHz = info.rate.rateHz;
  m.pacing = info.rate.pacing == QEL_ACQ_PACING_CLOCK ? "clock" : "software";
  m.startTime = info.startUtc;
  m.card = info.card;
  m.port = info.port;
  m.kitVersion = info.kitVersion;
  m.hostVersion = info.hostVersion;
  return m;
}

std::string toJson(const Metadata& m, const uint64_t* frames, const std::vector<Gap>* gaps, const std::string* ended) {
  std::string j = "{\"channel_names\": [";
  for (size_t i = 0; i < m.channelNames.size(); ++i) j += (i ? ", " : "") + quoted(m.channelNames[i]);
  j += "], \"gain\": " + std::to_string(m.gain);
  j += ", \"range_mv\": [" + std::to_string(m.rangeLowMv) + ", " + std::to_string(m.rangeHighMv) + "]";
  j += ", \"volts_per_code\": " + number(m.voltsPerCode);
  j += ", \"requested_rate_hz\": " + number(m.requestedRateHz);
  j += ", \"rate_hz\": " + number(m.rateHz);
  j += ", \"pacing\": " + quoted(m.pacing);
  j += ", \"start_time\": " + quoted(m.startTime);
  j += ", \"card\": " + std::to_string(m.card);
  j += ", \"port\": " + std::to_string(m.port);
  j += ", \"kit_version\": " + quoted(m.kitVersion);
  j += ", \"host_version\": " + quoted(m.hostVersion);
  j += ", \"dtype\": \"<i2\"";
  if (frames != nullptr) j += ", \"frames\": " + std::to_string(*frames);
  if (gaps != nullptr) {
    j += ", \"gaps\": [";
    for (size_t i = 0; i < gaps->size(); ++i)
      j += (i ? ", [" : "[") + std::to_string((*gaps)[i].frame) + ", " + std::to_string((*gaps)[i].length) + "]";
    j += "]";
  }
  if (ended != nullptr) j += ", \"ended\": " + quoted(*ended);
  return j + "}";
}

}  // namespace qelrec
