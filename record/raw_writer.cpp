// raw_writer.cpp - interleaved little-endian 16-bit codes, for pipes; the metadata goes to a
// JSON sidecar FILE.json (written before the data and again, with the totals and gaps, at the
// end) or, for standard output and anything else that is not a regular file (a pipe, a
// device), as one JSON line on standard error: no file is made beside a device.
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fd_output.h"
#include "recording_schema.h"
#include "writer.h"

namespace qelrec {

namespace {

static_assert(std::endian::native == std::endian::little, "raw output is the machine's own little-endian codes");

class RawWriter : public Writer {
 public:
  RawWriter() = default;
  std::string open(const std::string& path, bool force, StopAsked stop) {
    path_ = path;
    force_ = force;
    // The sidecar is refused with the data file, before anything is made.
    struct stat st{};
    if (path != "-" && !force && ::stat((path + QEL_REC_RAW_SIDECAR_SUFFIX).c_str(), &st) == 0) return existingFileRefusal(path + QEL_REC_RAW_SIDECAR_SUFFIX);
    std::string err = out_.open(path, force, stop);
    sidecar_ = err.empty() && path != "-" && out_.regularFile();
    return err;
  }

  void discard() override {
    out_.removeCreated();
    sidecarFile_.removeCreated();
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
    if (failed_) return out_.flush();
    out_.put(reinterpret_cast<const char*>(b.codes.data()), b.codes.size() * sizeof(uint16_t));
    std::string err = out_.flush();
    if (!err.empty()) {
      // Whole blocks only, so the file and its sidecar agree on the frames.
      failed_ = true;
      out_.cutTo(wholeBytes_);
      return err;
    }
    wholeBytes_ = out_.written();
    if (b.lostBefore > 0) gaps_.push_back({b.firstFrame - b.lostBefore, b.lostBefore});
    frames_ += b.frames;
    return "";
  }

  uint64_t framesWritten() const override { return frames_; }

  bool readerGone() const override { return out_.readerGone(); }

  std::string finish(const std::string& ended) override {
    std::string err = out_.close();
    if (sidecar_) {
      const std::string e2 = finalSidecar(toJson(m_, &frames_, &gaps_, err.empty() ? &ended : &err));
      if (err.empty()) err = e2;
    }
    return err;
  }

 private:
  std::string sidecar(const std::string& json) {
    std::string err = sidecarFile_.open(path_ + QEL_REC_RAW_SIDECAR_SUFFIX, force_);
    if (!err.empty()) return err;
    sidecarFile_.put(json + "\n");
    return sidecarFile_.close();
  }

  // Replaces the first sidecar whole or not at all: a full disk leaves the first one (which
  // claims no totals) rather than a cut one.
  std::string finalSidecar(const std::string& json) {
    const std::string name = path_ + QEL_REC_RAW_SIDECAR_SUFFIX;
    std::string tmpl = name + ".XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return "cannot write " + name + ": " + std::strerror(errno);
    const bool ok = fchmod(fd, 0666 & ~currentUmask()) == 0 && writeAll(fd, json + "\n") && fsync(fd) == 0;
    const int err = errno;
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed || std::rename(tmpl.c_str(), name.c_str()) != 0) {
      const int e = ok && closed ? errno : err;
      std::remove(tmpl.c_str());
      return "cannot write " + name + ": " + std::strerror(e);
    }
    return "";
  }

  static mode_t currentUmask() {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }

  static bool writeAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      const ssize_t w = ::write(fd, s.data() + off, s.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

  std::string path_;
  bool sidecar_ = false;
  bool force_ = false;
  FdOutput sidecarFile_;  // the first sidecar, until it is replaced by the final one
  Metadata m_;
  FdOutput out_;
  uint64_t wholeBytes_ = 0;
  uint64_t frames_ = 0;
  std::vector<Gap> gaps_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Writer> makeRawWriter(const WriterSetup& s, std::string& error) {
  auto w = std::make_unique<RawWriter>();
  error = w->open(s.path, s.force, s.stop);
  if (!error.empty()) {
    w->discard();
    return nullptr;
  }
  return w;
}

}  // namespace qelrec
