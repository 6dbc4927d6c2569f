// hdf5_writer.cpp - one HDF5 file per recording: the chunked, extendable dataset "ai" of codes
// (frames x channels, 16-bit two's complement) whose attributes describe the recording, the
// dataset "gaps" (frame index, length) and, for software pacing, "time_s" (each frame's
// measured time). Everything but the data is written before the first frame.
#include <hdf5.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mono_clock.h"
#include "writer.h"

namespace qelrec {

namespace {

constexpr size_t kChunkBytes = 1 << 16;
constexpr size_t kGapChunkRows = 64;
constexpr int64_t kFlushEveryNs = 2 * qelsys::kNsPerSec;  // bounds what a crash can lose

// An HDF5 identifier closed with its own call.
class Id {
 public:
  using Closer = herr_t (*)(hid_t);
  Id() = default;
  Id(hid_t id, Closer c) : id_(id), close_(c) {}
  ~Id() { reset(); }
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  Id& operator=(Id&& o) noexcept {
    reset();
    id_ = o.id_;
    close_ = o.close_;
    o.id_ = H5I_INVALID_HID;
    return *this;
  }
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }
  herr_t reset() {
    herr_t rc = 0;
    if (id_ >= 0 && close_ != nullptr) rc = close_(id_);
    id_ = H5I_INVALID_HID;
    return rc;
  }

 private:
  hid_t id_ = H5I_INVALID_HID;
  Closer close_ = nullptr;
};

// An extendable two-dimensional dataset of `cols` columns.
Id makeTable(hid_t file, const char* name, hid_t type, hsize_t cols, hsize_t chunkRows) {
  const hsize_t dims[2] = {0, cols};
  const hsize_t maxDims[2] = {H5S_UNLIMITED, cols};
  Id space(H5Screate_simple(cols > 0 ? 2 : 1, dims, maxDims), H5Sclose);
  Id props(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  const hsize_t chunk[2] = {chunkRows, cols};
  if (!space.ok() || !props.ok() || H5Pset_chunk(props.get(), cols > 0 ? 2 : 1, chunk) < 0) return {};
  return Id(H5Dcreate2(file, name, type, space.get(), H5P_DEFAULT, props.get(), H5P_DEFAULT), H5Dclose);
}

// Appends rows (rows x cols values) at the end of a table.
bool append(hid_t ds, hid_t memType, int rank, hsize_t cols, const void* data, hsize_t rows) {
  if (rows == 0) return true;
  Id space(H5Dget_space(ds), H5Sclose);
  hsize_t dims[2] = {0, 0};
  if (!space.ok() || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) return false;
  const hsize_t start[2] = {dims[0], 0};
  const hsize_t count[2] = {rows, cols};
  const hsize_t grown[2] = {dims[0] + rows, cols};
  if (H5Dset_extent(ds, grown) < 0) return false;
  space = Id(H5Dget_space(ds), H5Sclose);
  Id mem(H5Screate_simple(rank, count, nullptr), H5Sclose);
  if (!space.ok() || !mem.ok() ||
      H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0)
    return false;
  return H5Dwrite(ds, memType, mem.get(), space.get(), H5P_DEFAULT, data) >= 0;
}

bool attr(hid_t obj, const char* name, hid_t fileType, hid_t memType, hsize_t n, const void* v) {
  Id space(n == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr), H5Sclose);
  Id a(H5Acreate2(obj, name, fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return a.ok() && H5Awrite(a.get(), memType, v) >= 0;
}

bool attrInt(hid_t obj, const char* name, long long v) {
  return attr(obj, name, H5T_STD_I64LE, H5T_NATIVE_LLONG, 0, &v);
}
bool attrDouble(hid_t obj, const char* name, double v) {
  return attr(obj, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 0, &v);
}
// Variable-length UTF-8 strings: a scalar for one, a list for several.
bool attrStrings(hid_t obj, const char* name, const std::vector<std::string>& v, bool scalar) {
  Id t(H5Tcopy(H5T_C_S1), H5Tclose);
  if (!t.ok() || H5Tset_size(t.get(), H5T_VARIABLE) < 0 || H5Tset_cset(t.get(), H5T_CSET_UTF8) < 0)
    return false;
  std::vector<const char*> p;
  for (const auto& s : v) p.push_back(s.c_str());
  return attr(obj, name, t.get(), t.get(), scalar ? 0 : p.size(), p.data());
}
bool attrString(hid_t obj, const char* name, const std::string& v) { return attrStrings(obj, name, {v}, true); }

class Hdf5Writer : public Writer {
 public:
  Hdf5Writer(int channels, bool times) : channels_(channels), times_(times) {}

  std::string open(const std::string& path) {
    path_ = path;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // errors are reported here, once
    errno = 0;
    file_ = Id(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (!file_.ok()) return fail("cannot create");
    const hsize_t chunkRows = std::max<size_t>(1, kChunkBytes / sizeof(int16_t) / static_cast<size_t>(channels_));
    ai_ = makeTable(file_.get(), "ai", H5T_STD_I16LE, static_cast<hsize_t>(channels_), chunkRows);
    gaps_ = makeTable(file_.get(), "gaps", H5T_STD_U64LE, 2, kGapChunkRows);
    if (!ai_.ok() || !gaps_.ok()) return fail("cannot create");
    if (times_) {
      time_ = makeTable(file_.get(), "time_s", H5T_IEEE_F64LE, 0, chunkRows);
      if (!time_.ok()) return fail("cannot create");
    }
    // A file that exists on disk at once: an unwritable place fails before acquisition starts.
    if (H5Fflush(file_.get(), H5F_SCOPE_LOCAL) < 0) return fail("cannot write");
    return "";
  }

  std::string begin(const Metadata& m) override {
    const hid_t ai = ai_.get();
    const long long range[2] = {m.rangeLowMv, m.rangeHighMv};
    const bool ok = attrStrings(ai, "channel_names", m.channelNames, false) && attrInt(ai, "gain", m.gain) &&
                    attr(ai, "range_mv", H5T_STD_I64LE, H5T_NATIVE_LLONG, 2, range) &&
                    attrDouble(ai, "volts_per_code", m.voltsPerCode) &&
                    attrDouble(ai, "requested_rate_hz", m.requestedRateHz) && attrDouble(ai, "rate_hz", m.rateHz) &&
                    attrString(ai, "pacing", m.pacing) && attrString(ai, "start_time", m.startTime) &&
                    attrInt(ai, "card", m.card) && attrInt(ai, "port", m.port) &&
                    attrString(ai, "kit_version", m.kitVersion) && attrString(ai, "host_version", m.hostVersion) &&
                    attrStrings(gaps_.get(), "columns", {"frame", "length"}, false);
    if (!ok || H5Fflush(file_.get(), H5F_SCOPE_LOCAL) < 0) return fail("cannot write");
    lastFlush_ = qelsys::monoNs();
    return "";
  }

  std::string write(const Block& b) override {
    if (b.lostBefore > 0) {
      const uint64_t row[2] = {b.firstFrame - b.lostBefore, b.lostBefore};
      if (!append(gaps_.get(), H5T_NATIVE_UINT64, 2, 2, row, 1)) return fail("cannot write");
    }
    if (!append(ai_.get(), H5T_NATIVE_INT16, 2, static_cast<hsize_t>(channels_), b.codes.data(), b.frames))
      return fail("cannot write");
    if (times_ && !append(time_.get(), H5T_NATIVE_DOUBLE, 1, 0, b.times.data(), b.frames)) return fail("cannot write");
    const int64_t now = qelsys::monoNs();
    if (now - lastFlush_ >= kFlushEveryNs) {
      lastFlush_ = now;
      if (H5Fflush(file_.get(), H5F_SCOPE_LOCAL) < 0) return fail("cannot write");
    }
    return "";
  }

  std::string finish(uint64_t, const std::vector<Gap>&) override {
    time_.reset();
    gaps_.reset();
    ai_.reset();
    errno = 0;
    if (file_.reset() < 0) return fail("cannot write");
    return error_;
  }

 private:
  std::string fail(const char* what) {
    if (error_.empty()) {
      const int e = errno;
      error_ = std::string(what) + " " + path_ + (e != 0 ? std::string(": ") + std::strerror(e) : ": HDF5 error");
    }
    return error_;
  }

  int channels_;
  bool times_;
  std::string path_;
  std::string error_;
  Id file_, ai_, gaps_, time_;
  int64_t lastFlush_ = 0;
};

}  // namespace

std::unique_ptr<Writer> makeHdf5Writer(const WriterSetup& s, std::string& error) {
  auto w = std::make_unique<Hdf5Writer>(s.channels, s.softwareTimes);
  error = w->open(s.path);
  if (!error.empty()) return nullptr;
  return w;
}

}  // namespace qelrec
