// raw_writer.cpp - interleaved little-endian 16-bit codes, for pipes; the metadata goes to a
// JSON sidecar FILE.json (written before the data and again, with the totals and gaps, at the
// end) or, for standard output and anything else that is not a regular file (a pipe, a
// device), as one JSON line on standard error: no file is made beside a device.
#include <bit>
#include <cstdio>

#include "fd_output.h"
#include "writer.h"

namespace qelrec {

namespace {

static_assert(std::endian::native == std::endian::little, "raw output is the machine's own little-endian codes");

class RawWriter : public Writer {
 public:
  RawWriter() = default;
  std::string open(const std::string& path) {
    path_ = path;
    std::string err = out_.open(path);
    sidecar_ = err.empty() && path != "-" && out_.regularFile();
    return err;
  }

  std::string begin(const Metadata& m) override {
    m_ = m;
    if (!sidecar_) {
      std::fprintf(stderr, "%s\n", toJson(m, nullptr, nullptr).c_str());
      return "";
    }
    return sidecar(toJson(m, nullptr, nullptr));
  }

  std::string write(const Block& b) override {
    out_.put(reinterpret_cast<const char*>(b.codes.data()), b.codes.size() * sizeof(uint16_t));
    return out_.flush();
  }

  bool readerGone() const override { return out_.readerGone(); }

  std::string finish(uint64_t frames, const std::vector<Gap>& gaps) override {
    std::string err = out_.close();
    if (sidecar_) {
      const std::string e2 = sidecar(toJson(m_, &frames, &gaps));
      if (err.empty()) err = e2;
    }
    return err;
  }

 private:
  std::string sidecar(const std::string& json) {
    FdOutput s;
    std::string err = s.open(path_ + ".json");
    if (!err.empty()) return err;
    s.put(json + "\n");
    return s.close();
  }

  std::string path_;
  bool sidecar_ = false;
  Metadata m_;
  FdOutput out_;
};

}  // namespace

std::unique_ptr<Writer> makeRawWriter(const WriterSetup& s, std::string& error) {
  auto w = std::make_unique<RawWriter>();
  error = w->open(s.path);
  if (!error.empty()) return nullptr;
  return w;
}

}  // namespace qelrec
