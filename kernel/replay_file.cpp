// replay_file.cpp - one channel of an HDF5 or CSV recording, in fine units.
#include "replay_file.h"
#include "recording_schema.h"

#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "unique_fd.h"

namespace qelk {

namespace {

// Loads one channel of a recording into memory as a list of integer samples in fine units.
// loadRecording() first checks that the path is a regular file of bounded size, then picks the
// HDF5 or the CSV reader by the file's first bytes. Both readers find the column for the channel,
// refuse values beyond the input's range, convert volts to fine units and append to the same
// Recording. A failure leaves a message in err and the caller's recording untouched.
constexpr char kDataset[] = QEL_REC_H5_CODES;
constexpr hssize_t kMaxAttrElements = 64;
constexpr char kNamesAttr[] = QEL_REC_KEY_CHANNEL_NAMES;
constexpr char kVoltsAttr[] = QEL_REC_KEY_VOLTS_PER_CODE;
constexpr char kGainAttr[] = QEL_REC_KEY_GAIN;
// Volts per code at gain 1, where 32768 codes span 10 V: code 16384 is 5 V.
constexpr double kVoltsPerCodeGain1 = 10.0 / 32768.0;
constexpr unsigned char kHdf5Signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1A, '\n'};
// The shared constant counts fine units in 10 V, hence the division.
constexpr double kFinePerVolt = static_cast<double>(kFinePerVolt10) / 10.0;

std::string channelName(int ch) { return QEL_REC_CHANNEL_PREFIX + std::to_string(ch); }
std::string csvColumn(int ch) { return channelName(ch) + QEL_REC_CSV_VOLTS_SUFFIX; }
constexpr char kCsvHeader[] = QEL_REC_CSV_TIME_COLUMN "," QEL_REC_CHANNEL_PREFIX "0" QEL_REC_CSV_VOLTS_SUFFIX ",...";

// An HDF5 identifier closed at scope exit with its own close function.
class Hid {
 public:
  Hid(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  // A negative id is not closed, so callers can pass -1 when an earlier step failed and test ok()
  // afterwards. Locals are destroyed in reverse order, so a type or space closes before the
  // attribute it came from.
  ~Hid() {
    if (id_ >= 0) close_(id_);
  }
  Hid(const Hid&) = delete;
  Hid& operator=(const Hid&) = delete;
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// A file shorter than the signature fails the read and so counts as not HDF5, which sends it to
// the CSV reader.
bool isHdf5(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  unsigned char head[sizeof kHdf5Signature] = {};
  f.read(reinterpret_cast<char*>(head), sizeof head);
  return f && memcmp(head, kHdf5Signature, sizeof head) == 0;
}

// The channel names of the attribute, fixed-length or variable-length strings.
std::vector<std::string> readNames(hid_t ds) {
  std::vector<std::string> names;
  if (H5Aexists(ds, kNamesAttr) <= 0) return names;
  Hid attr(H5Aopen(ds, kNamesAttr, H5P_DEFAULT), H5Aclose);
  Hid type(attr.ok() ? H5Aget_type(attr.get()) : -1, H5Tclose);
  Hid space(attr.ok() ? H5Aget_space(attr.get()) : -1, H5Sclose);
  if (!type.ok() || !space.ok() || H5Tget_class(type.get()) != H5T_STRING) return names;
  hssize_t n = H5Sget_simple_extent_npoints(space.get());
  // The bound keeps the element count in the file from deciding how much memory is allocated
  // below. The names come back empty, as if the attribute were absent.
  if (n <= 0 || n > kMaxAttrElements) return names;
  H5T_cset_t cset = H5Tget_cset(type.get());  // ASCII or UTF-8: HDF5 converts neither into the other
  if (H5Tis_variable_str(type.get()) > 0) {
    Hid mem(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(mem.get(), H5T_VARIABLE);
    H5Tset_cset(mem.get(), cset);
    std::vector<char*> p(static_cast<size_t>(n), nullptr);
    if (H5Aread(attr.get(), mem.get(), p.data()) >= 0) {
      for (char* s : p) names.emplace_back(s ? s : "");
      // HDF5 allocated the strings during the read; they are copied into names first and then
      // released here with the same memory type and space.
      H5Dvlen_reclaim(mem.get(), space.get(), H5P_DEFAULT, p.data());
    }
  } else {
    // Read as NULLPAD of the file's own size: a name that fills its field (what NumPy bytes
    // arrays give) keeps its last character, where a NULLTERM read would cut it off.
    size_t len = H5Tget_size(type.get());
    Hid mem(H5Tcopy(H5T_C_S1), H5Tclose);
    if (len == 0 || H5Tset_size(mem.get(), len) < 0 || H5Tset_strpad(mem.get(), H5T_STR_NULLPAD) < 0 ||
        H5Tset_cset(mem.get(), cset) < 0)
      return names;
    std::vector<char> buf(len * static_cast<size_t>(n), '\0');
    if (H5Aread(attr.get(), mem.get(), buf.data()) >= 0)
      for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        const char* s = &buf[i * len];
        // A full field has no terminator, so the length is capped at the field's size: with len 4,
        // "abcd" keeps all four characters and "ab" padded with zeros gives "ab".
        names.emplace_back(s, strnlen(s, len));
      }
  }
  return names;
}

// A numeric attribute's element `index` (its first when scalar), or fallback.
double readNumber(hid_t ds, const char* name, size_t index, double fallback) {
  if (H5Aexists(ds, name) <= 0) return fallback;
  Hid attr(H5Aopen(ds, name, H5P_DEFAULT), H5Aclose);
  Hid space(attr.ok() ? H5Aget_space(attr.get()) : -1, H5Sclose);
  if (!space.ok()) return fallback;
  hssize_t n = H5Sget_simple_extent_npoints(space.get());
  if (n <= 0 || n > kMaxAttrElements) return fallback;
  std::vector<double> v(static_cast<size_t>(n));
  if (H5Aread(attr.get(), H5T_NATIVE_DOUBLE, v.data()) < 0) return fallback;
  // An attribute with fewer elements than columns answers with its first one, so a single stored
  // gain serves every column.
  return v[index < v.size() ? index : 0];
}

// The steps narrow the file down to one column before any sample is read: dataset, shape, names,
// column, frame count, then data and scale. A negative channel means none was asked for and takes
// column 0.
bool loadHdf5(const std::string& path, int channel, Recording& rec, std::string& err) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // errors are reported here, not printed
  Hid file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.ok()) {
    err = path + ": not a readable HDF5 file";
    return false;
  }
  if (H5Lexists(file.get(), kDataset, H5P_DEFAULT) <= 0) {
    err = path + ": no dataset '" QEL_REC_H5_CODES "'";
    return false;
  }
  Hid ds(H5Dopen2(file.get(), kDataset, H5P_DEFAULT), H5Dclose);
  Hid space(ds.ok() ? H5Dget_space(ds.get()) : -1, H5Sclose);
  hsize_t dims[2] = {0, 1};
  int rank = space.ok() ? H5Sget_simple_extent_ndims(space.get()) : -1;
  if (rank < 1 || rank > 2 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) {
    err = path + ": dataset '" QEL_REC_H5_CODES "' is not frames x channels";
    return false;
  }
  // A one-dimensional dataset is treated as a single column, so the checks below work for both
  // shapes.
  if (rank == 1) dims[1] = 1;
  std::vector<std::string> names = readNames(ds.get());
  // A name per column, or which column is which cannot be told.
  if (!names.empty() && names.size() != dims[1]) {
    err = path + ": " QEL_REC_KEY_CHANNEL_NAMES " does not match dataset '" QEL_REC_H5_CODES "'";
    return false;
  }
  hsize_t col = 0;
  if (channel >= 0) {
    size_t matches = 0;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == channelName(channel)) {
        col = i;
        ++matches;
      }
    // Two columns with the same name would make the choice arbitrary, so the recording is refused.
    if (matches > 1) {
      err = path + ": channel " + channelName(channel) + " names more than one column";
      return false;
    }
    // This fallback applies only without names: with names present, a channel missing from them is
    // an error even if its number would fit a column.
    if (matches == 0 && names.empty() && static_cast<hsize_t>(channel) < dims[1]) {
      col = static_cast<hsize_t>(channel);  // no names: columns are channels from 0
      matches = 1;
    }
    if (matches == 0) {
      err = path + ": no channel " + channelName(channel) + " in the recording";
      return false;
    }
  }
  // Column 0 does not exist in a dataset with zero columns, which gets this far when no channel
  // was asked for.
  if (col >= dims[1]) {
    err = path + ": " QEL_REC_KEY_CHANNEL_NAMES " does not match dataset '" QEL_REC_H5_CODES "'";
    return false;
  }
  // Checked before the buffer is allocated, since the frame count comes from the file.
  if (dims[0] > kMaxReplayFrames) {
    err = path + ": more than " + std::to_string(kMaxReplayFrames) + " frames";
    return false;
  }
  std::vector<int16_t> codes(static_cast<size_t>(dims[0]));
  if (dims[0] > 0) {
    // The file selection is one column over all frames and the memory space is a plain list of
    // dims[0] codes. For a one-dimensional dataset HDF5 looks only at the first element of start
    // and count.
    hsize_t start[2] = {0, col}, count[2] = {dims[0], 1};
    Hid mem(H5Screate_simple(1, dims, nullptr), H5Sclose);
    if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dread(ds.get(), H5T_NATIVE_INT16, mem.get(), space.get(), H5P_DEFAULT, codes.data()) < 0) {
      err = path + ": cannot read dataset '" QEL_REC_H5_CODES "' (it must hold integer codes)";
      return false;
    }
  }
  double gain = readNumber(ds.get(), kGainAttr, static_cast<size_t>(col), 1.0);
  // A stored scale wins and the gain is then not applied. Without one the scale is derived: at
  // gain 2 a code is worth 10 / 32768 / 2 V, so code 16384 gives 2.5 V. A gain of 0 or below, or
  // NaN, counts as 1.
  double vpc = readNumber(ds.get(), kVoltsAttr, static_cast<size_t>(col), kVoltsPerCodeGain1 / (gain > 0 ? gain : 1));
  // Written as a negation so that NaN is refused too.
  if (!(vpc > 0) || !std::isfinite(vpc)) {
    err = path + ": " QEL_REC_KEY_VOLTS_PER_CODE " must be above 0";
    return false;
  }
  // The bound CSV replay has: a scale that puts a code beyond the input's range is refused,
  // not wrapped or clipped into another signal.
  constexpr double kMaxVolts = kMaxInputMv / 1000.0;
  rec.fine.reserve(codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    const double v = codes[i] * vpc;
    if (!(std::fabs(v) <= kMaxVolts)) {
      char what[96];
      std::snprintf(what, sizeof what, " is %g V at " QEL_REC_KEY_VOLTS_PER_CODE " %g, beyond the input's +-%g V", v, vpc, kMaxVolts);
      err = path + ": frame " + std::to_string(i) + what;
      return false;
    }
    rec.fine.push_back(static_cast<int32_t>(std::llround(v * kFinePerVolt)));
  }
  return true;
}

// Splits at each comma and strips spaces around a field and carriage returns at its end, so files
// with CRLF line ends work: "a, b ,\r" gives "a", "b" and "". Quotes have no special meaning.
std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = line.find(',', start);
    std::string f = line.substr(start, p == std::string::npos ? std::string::npos : p - start);
    while (!f.empty() && (f.back() == '\r' || f.back() == ' ')) f.pop_back();
    while (!f.empty() && f.front() == ' ') f.erase(0, 1);
    out.push_back(f);
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

// The first row that is neither empty nor a comment must be the header, which fixes the column for
// the rows after it. Times in the first column are not read: each data row is one frame, in file
// order.
bool loadCsv(const std::string& path, int channel, Recording& rec, std::string& err) {
  std::ifstream f(path);
  if (!f) {
    err = path + ": " + strerror(errno);
    return false;
  }
  std::string line;
  size_t lineNo = 0;
  size_t col = 0;
  bool header = false;
  while (std::getline(f, line)) {
    // Skipped lines are counted as well, so that error messages give the line number an editor
    // shows.
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = splitCsv(line);
    if (!header) {
      if (fields.size() < 2 || fields[0] != QEL_REC_CSV_TIME_COLUMN) {
        err = path + ":" + std::to_string(lineNo) + ": expected the header row " + kCsvHeader;
        return false;
      }
      col = 1;
      if (channel >= 0) {
        // Column 0 holds the time and can never be a channel, so 0 doubles as the mark for not
        // found.
        col = 0;
        for (size_t i = 1; i < fields.size(); ++i)
          if (fields[i] == csvColumn(channel)) col = i;
        if (col == 0) {
          err = path + ": no column " + csvColumn(channel) + " in the recording";
          return false;
        }
      }
      header = true;
      continue;
    }
    // Rows may differ in length as long as they reach the chosen column; the message counts
    // columns from 1.
    if (col >= fields.size()) {
      err = path + ":" + std::to_string(lineNo) + ": row has no column " + std::to_string(col + 1);
      return false;
    }
    errno = 0;
    char* end = nullptr;
    double v = strtod(fields[col].c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5V" fails on the end check. It also
    // accepts "nan" and "inf", which the finite check refuses, and errno catches numbers out of
    // double's range.
    if (fields[col].empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || std::fabs(v) > kMaxInputMv / 1000.0) {
      err = path + ":" + std::to_string(lineNo) + ": '" + fields[col] + "' is not a voltage";
      return false;
    }
    // Tested before the append, so a recording of exactly kMaxReplayFrames frames is accepted.
    if (rec.fine.size() >= kMaxReplayFrames) {
      err = path + ": more than " + std::to_string(kMaxReplayFrames) + " frames";
      return false;
    }
    rec.fine.push_back(static_cast<int32_t>(std::llround(v * kFinePerVolt)));
  }
  if (!header) {
    err = path + ": no header row " + kCsvHeader;
    return false;
  }
  return true;
}

// Only a regular file of bounded size is read: a FIFO would hold the open (and the host with
// it) for ever, a device such as /dev/zero would be read until memory runs out.  The open
// does not block, whatever the file is.
bool isReplayableFile(const std::string& path, std::string& err) {
  // The largest recording: every frame a CSV row of a few columns, or an HDF5 file of 16 channels.
  constexpr off_t kMaxReplayBytes = static_cast<off_t>(kMaxReplayFrames) * 64;
  // O_NOCTTY keeps a terminal device named as the recording from becoming the host's controlling
  // terminal.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st{};
  if (!fd || fstat(fd.get(), &st) != 0) {
    err = path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err = path + ": not a regular file";
    return false;
  }
  if (st.st_size > kMaxReplayBytes) {
    err = path + ": larger than " + std::to_string(kMaxReplayBytes >> 20) + " MiB";
    return false;
  }
  return true;
}

}  // namespace

bool loadRecording(const std::string& path, int channel, std::shared_ptr<const Recording>& out, std::string& err) {
  auto rec = std::make_shared<Recording>();
  rec->source = path;
  // Must come before isHdf5(), whose ordinary open would wait on a FIFO.
  if (!isReplayableFile(path, err)) return false;
  bool ok = isHdf5(path) ? loadHdf5(path, channel, *rec, err) : loadCsv(path, channel, *rec, err);
  if (!ok) return false;
  // Reached by a CSV file with only a header or a dataset of zero frames; both readers accept
  // these, so the one check here covers them.
  if (rec->fine.empty()) {
    err = path + ": the recording holds no frames";
    return false;
  }
  // The caller's pointer is set only now, after every check, so a failed load leaves the recording
  // it held in place.
  out = std::move(rec);
  return true;
}

}  // namespace qelk
