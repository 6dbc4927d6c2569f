// hdf5_writer.cpp - one HDF5 file per recording: the chunked, extendable dataset "ai" of codes
// (frames x channels, 16-bit two's complement) whose attributes describe the recording, the
// dataset "gaps" (frame index, length) and, for software pacing, "time_s" (each frame's
// measured time). Everything but the data is written before the first frame.
#include <hdf5.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fd_output.h"
#include "mono_clock.h"
#include "recording_schema.h"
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
  // There is no move constructor, so functions return an Id only as a temporary built in the
  // return statement; a named local would not compile.
  Id(hid_t id, Closer c) : id_(id), close_(c) {}
  ~Id() { reset(); }
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  Id& operator=(Id&& o) noexcept {
    // Closes the handle held so far before taking over the new one.
    reset();
    id_ = o.id_;
    close_ = o.close_;
    o.id_ = H5I_INVALID_HID;
    return *this;
  }
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }
  // Hands back the closing call's status, which finish() needs for the file. The handle is invalid
  // afterwards, so a second reset() does nothing and returns 0.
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
  // With cols 0 the rank is 1 and the second entry of each array is ignored; "time_s" is made that
  // way.
  Id space(H5Screate_simple(cols > 0 ? 2 : 1, dims, maxDims), H5Sclose);
  Id props(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  const hsize_t chunk[2] = {chunkRows, cols};
  // HDF5 accepts an unlimited dimension only with a chunked layout.
  if (!space.ok() || !props.ok() || H5Pset_chunk(props.get(), cols > 0 ? 2 : 1, chunk) < 0) return {};
  return Id(H5Dcreate2(file, name, type, space.get(), H5P_DEFAULT, props.get(), H5P_DEFAULT), H5Dclose);
}

// Appends rows (rows x cols values) at the end of a table.
bool append(hid_t ds, hid_t memType, int rank, hsize_t cols, const void* data, hsize_t rows) {
  // A block that carries only a gap has no rows and ends here.
  if (rows == 0) return true;
  Id space(H5Dget_space(ds), H5Sclose);
  hsize_t dims[2] = {0, 0};
  if (!space.ok() || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) return false;
  const hsize_t start[2] = {dims[0], 0};
  const hsize_t count[2] = {rows, cols};
  const hsize_t grown[2] = {dims[0] + rows, cols};
  if (H5Dset_extent(ds, grown) < 0) return false;
  // The dataspace fetched earlier still describes the old extent, so it is fetched again before
  // the new rows are selected.
  space = Id(H5Dget_space(ds), H5Sclose);
  Id mem(H5Screate_simple(rank, count, nullptr), H5Sclose);
  if (!space.ok() || !mem.ok() ||
      H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0)
    return false;
  return H5Dwrite(ds, memType, mem.get(), space.get(), H5P_DEFAULT, data) >= 0;
}

bool attr(hid_t obj, const char* name, hid_t fileType, hid_t memType, hsize_t n, const void* v) {
  // n 0 means a single scalar value, not an empty list.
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
  // Only pointers are collected, so the strings in v must stay unchanged until attr() has written
  // them.
  for (const auto& s : v) p.push_back(s.c_str());
  return attr(obj, name, t.get(), t.get(), scalar ? 0 : p.size(), p.data());
}
bool attrString(hid_t obj, const char* name, const std::string& v) { return attrStrings(obj, name, {v}, true); }

// The library's error stack is per thread: its own printing is turned off in every thread that
// calls it, so a failure shows only the recorder's message.
void quietHdf5() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

constexpr size_t kEndedBytes = 256;  // "ended": fixed length, so the last update needs no new space

// Sets rows (the first dimension) of a table, up or down.
bool setRows(hid_t ds, hsize_t rows, hsize_t cols) {
  const hsize_t dims[2] = {rows, cols};
  return H5Dset_extent(ds, dims) >= 0;
}

class Hdf5Writer : public Writer {
 public:
  Hdf5Writer(int channels, bool times) : channels_(channels), times_(times) {}

  std::string open(const std::string& path, bool force) {
    path_ = path;
    // A close that failed on a full disk leaves the file registered in the library, and its
    // clean-up at exit would crash on it; every handle is closed here, so that clean-up is
    // not needed. Must come before any other call of the library.
    H5dont_atexit();
    quietHdf5();
    // A regular file that exists is replaced only when told; a device is written, never removed.
    struct stat st{};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISREG(st.st_mode) && !force) return error_ = existingFileRefusal(path);
    errno = 0;
    file_ = Id(H5Fcreate(path.c_str(), exists ? H5F_ACC_TRUNC : H5F_ACC_EXCL, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    // A create that failed after making the file (a full disk) still made it; one that found
    // a file made meanwhile by someone else did not.
    created_ = (file_.ok() || errno != EEXIST) && (!exists || S_ISREG(st.st_mode));
    if (!file_.ok()) return fail("cannot create");
    const hsize_t chunkRows = std::max<size_t>(1, kChunkBytes / sizeof(int16_t) / static_cast<size_t>(channels_));
    ai_ = makeTable(file_.get(), QEL_REC_H5_CODES, H5T_STD_I16LE, static_cast<hsize_t>(channels_), chunkRows);
    gaps_ = makeTable(file_.get(), QEL_REC_H5_GAPS, H5T_STD_U64LE, 2, kGapChunkRows);
    if (!ai_.ok() || !gaps_.ok()) return fail("cannot create");
    if (times_) {
      time_ = makeTable(file_.get(), QEL_REC_H5_TIMES, H5T_IEEE_F64LE, 0, chunkRows);
      if (!time_.ok()) return fail("cannot create");
    }
    // A file that exists on disk at once: an unwritable place fails before acquisition starts.
    if (H5Fflush(file_.get(), H5F_SCOPE_LOCAL) < 0) return fail("cannot write");
    return "";
  }

  std::string begin(const Metadata& m) override {
    quietHdf5();
    const hid_t ai = ai_.get();
    const long long range[2] = {m.rangeLowMv, m.rangeHighMv};
    const bool ok = attrStrings(ai, QEL_REC_KEY_CHANNEL_NAMES, m.channelNames, false) && attrInt(ai, QEL_REC_KEY_GAIN, m.gain) &&
                    attr(ai, QEL_REC_KEY_RANGE_MV, H5T_STD_I64LE, H5T_NATIVE_LLONG, 2, range) &&
                    attrDouble(ai, QEL_REC_KEY_VOLTS_PER_CODE, m.voltsPerCode) &&
                    attrDouble(ai, QEL_REC_KEY_REQUESTED_RATE_HZ, m.requestedRateHz) && attrDouble(ai, QEL_REC_KEY_RATE_HZ, m.rateHz) &&
                    attrString(ai, QEL_REC_KEY_PACING, m.pacing) && attrString(ai, QEL_REC_KEY_START_TIME, m.startTime) &&
                    attrInt(ai, QEL_REC_KEY_CARD, m.card) && attrInt(ai, QEL_REC_KEY_PORT, m.port) &&
                    attrString(ai, QEL_REC_KEY_KIT_VERSION, m.kitVersion) && attrString(ai, QEL_REC_KEY_HOST_VERSION, m.hostVersion) &&
                    attrStrings(gaps_.get(), QEL_REC_H5_GAP_COLUMNS,
                                {QEL_REC_H5_GAP_COLUMN_FRAME, QEL_REC_H5_GAP_COLUMN_LENGTH}, false) &&
                    attrInt(ai, QEL_REC_KEY_FRAMES, 0) && writeEnded(QEL_REC_ENDED_RECORDING) &&
                    H5Fflush(file_.get(), H5F_SCOPE_LOCAL) >= 0;
    if (!ok) return fail("cannot write");
    lastFlush_ = qelsys::monoNs();
    return "";
  }

  std::string write(const Block& b) override {
    quietHdf5();
    if (!error_.empty()) return error_;
    if (b.lostBefore > 0) {
      const uint64_t row[2] = {b.firstFrame - b.lostBefore, b.lostBefore};
      if (!append(gaps_.get(), H5T_NATIVE_UINT64, 2, 2, row, 1)) return fail("cannot write");
      ++rows_.gaps;
    }
    if (!append(ai_.get(), H5T_NATIVE_INT16, 2, static_cast<hsize_t>(channels_), b.codes.data(), b.frames))
      return fail("cannot write");
    rows_.ai += b.frames;
    if (times_) {
      if (!append(time_.get(), H5T_NATIVE_DOUBLE, 1, 0, b.times.data(), b.frames)) return fail("cannot write");
      rows_.times += b.frames;
    }
    const int64_t now = qelsys::monoNs();
    if (now - lastFlush_ >= kFlushEveryNs) {
      lastFlush_ = now;
      if (!commit()) return fail("cannot write");
    }
    return "";
  }

  uint64_t framesWritten() const override { return safe_.ai; }

  void discard() override {
    time_.reset();
    gaps_.reset();
    ai_.reset();
    file_.reset();
    if (created_) std::remove(path_.c_str());
    created_ = false;
  }

  std::string finish(const std::string& ended) override {
    quietHdf5();
    if (error_.empty() && !commit()) fail("cannot write");
    // Rows whose data may not have reached the disk go: the extent is what the last good flush
    // saved, and the attributes say how many frames that is and why the recording ended.
    if (!error_.empty()) {
      setRows(ai_.get(), safe_.ai, static_cast<hsize_t>(channels_));
      setRows(gaps_.get(), safe_.gaps, 2);
      if (time_.ok()) setRows(time_.get(), safe_.times, 0);
    }
    const long long frames = static_cast<long long>(safe_.ai);
    const bool described = setInt(ai_.get(), QEL_REC_KEY_FRAMES, frames) && writeEnded(error_.empty() ? ended : error_);
    time_.reset();
    gaps_.reset();
    ai_.reset();
    errno = 0;
    const bool closed = file_.reset() >= 0 && described;
    if (!closed) fail("cannot write");
    if (!error_.empty() && (!closed || safe_.ai == 0 || !readable(frames))) {
      safe_ = {};
      if (created_ && std::remove(path_.c_str()) == 0) error_ += " (" + path_ + " removed: no usable frame in it)";
    }
    return error_;
  }

 private:
  struct Rows {
    hsize_t ai = 0, gaps = 0, times = 0;
  };

  // Flushes; the rows written so far are then on disk.
  bool commit() {
    if (H5Fflush(file_.get(), H5F_SCOPE_LOCAL) < 0) return false;
    safe_ = rows_;
    return true;
  }

  static bool setInt(hid_t obj, const char* name, long long v) {
    Id a(H5Aopen(obj, name, H5P_DEFAULT), H5Aclose);
    return a.ok() && H5Awrite(a.get(), H5T_NATIVE_LLONG, &v) >= 0;
  }

  // Creates or overwrites "ended" in place.
  bool writeEnded(const std::string& why) {
    Id t(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!t.ok() || H5Tset_size(t.get(), kEndedBytes) < 0 || H5Tset_strpad(t.get(), H5T_STR_NULLPAD) < 0 ||
        H5Tset_cset(t.get(), H5T_CSET_UTF8) < 0)
      return false;
    std::string v = why.substr(0, kEndedBytes);
    v.resize(kEndedBytes, '\0');
    const hid_t ai = ai_.get();
    if (H5Aexists(ai, QEL_REC_KEY_ENDED) > 0) {
      Id a(H5Aopen(ai, QEL_REC_KEY_ENDED, H5P_DEFAULT), H5Aclose);
      return a.ok() && H5Awrite(a.get(), t.get(), v.data()) >= 0;
    }
    return attr(ai, QEL_REC_KEY_ENDED, t.get(), t.get(), 0, v.data());
  }

  // The closed file opens and holds the frames it says.
  bool readable(long long frames) const {
    Id f(H5Fopen(path_.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!f.ok()) return false;
    Id ai(H5Dopen2(f.get(), QEL_REC_H5_CODES, H5P_DEFAULT), H5Dclose);
    if (!ai.ok()) return false;
    Id space(H5Dget_space(ai.get()), H5Sclose);
    hsize_t dims[2] = {0, 0};
    return space.ok() && H5Sget_simple_extent_dims(space.get(), dims, nullptr) == 2 &&
           dims[0] == static_cast<hsize_t>(frames);
  }

  std::string fail(const char* what) {
    // The first failure is kept; later ones return its text.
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
  bool created_ = false;
  Id file_, ai_, gaps_, time_;
  Rows rows_, safe_;  // appended, and on disk as of the last good flush
  int64_t lastFlush_ = 0;
};

}  // namespace

std::unique_ptr<Writer> makeHdf5Writer(const WriterSetup& s, std::string& error) {
  auto w = std::make_unique<Hdf5Writer>(s.channels, s.softwareTimes);
  error = w->open(s.path, s.force);
  if (!error.empty()) {
    w->discard();
    return nullptr;
  }
  return w;
}

}  // namespace qelrec
