/*
 * Writes small recordings to disk for the tests, either as an HDF5 file with one int16 dataset
 * "ai" of frames by channels or as CSV text in volts. On the HDF5 path the dataset comes first,
 * because the channel names, gain and scale are attributes hung on it; the first failure stops
 * further attributes, while the open handles are still closed. Both writers report failure through
 * their bool result, and both replace a file that already exists at the path.
 */
#include "recording_writer.h"

#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace simtest {

namespace {

bool attrDouble(hid_t obj, const char* name, double v) {
  hid_t sp = H5Screate(H5S_SCALAR);
  hid_t a = H5Acreate2(obj, name, H5T_NATIVE_DOUBLE, sp, H5P_DEFAULT, H5P_DEFAULT);
  bool ok = a >= 0 && H5Awrite(a, H5T_NATIVE_DOUBLE, &v) >= 0;
  if (a >= 0) H5Aclose(a);
  H5Sclose(sp);
  return ok;
}

bool attrNames(hid_t obj, const std::vector<std::string>& names, bool variable, bool padded) {
  hsize_t n = names.size();
  hid_t sp = H5Screate_simple(1, &n, nullptr);
  hid_t t = H5Tcopy(H5T_C_S1);
  bool ok = false;
  if (variable) {
    H5Tset_size(t, H5T_VARIABLE);
    std::vector<const char*> p;
    for (const auto& s : names) p.push_back(s.c_str());
    hid_t a = H5Acreate2(obj, "channel_names", t, sp, H5P_DEFAULT, H5P_DEFAULT);
    ok = a >= 0 && H5Awrite(a, t, p.data()) >= 0;
    if (a >= 0) H5Aclose(a);
  } else {
    size_t len = 8;
    if (padded) {
      // Starts at 1 because HDF5 refuses a string type of size 0. With ai0 to ai10 the field
      // becomes 4 bytes: "ai10" fills it without a terminator and "ai1" is followed by one zero
      // byte.
      len = 1;
      for (const auto& s : names) len = std::max(len, s.size());
      H5Tset_strpad(t, H5T_STR_NULLPAD);
    }
    H5Tset_size(t, len);
    // The zero fill supplies the padding after short names; a name longer than the field is cut to
    // len bytes.
    std::vector<char> buf(len * names.size(), '\0');
    for (size_t i = 0; i < names.size(); ++i) memcpy(&buf[i * len], names[i].c_str(), std::min(len, names[i].size()));
    hid_t a = H5Acreate2(obj, "channel_names", t, sp, H5P_DEFAULT, H5P_DEFAULT);
    ok = a >= 0 && H5Awrite(a, t, buf.data()) >= 0;
    if (a >= 0) H5Aclose(a);
  }
  H5Tclose(t);
  H5Sclose(sp);
  return ok;
}

}  // namespace

bool writeHdf5(const std::string& path, const std::vector<std::vector<int16_t>>& frames, const RecordingLayout& l) {
  hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (f < 0) return false;
  // The width comes from the first frame. Each frame must have that length, since flat packs the
  // rows end to end and H5Dwrite reads dims[0] * dims[1] values from it. No frames gives a 0 x 1
  // dataset.
  hsize_t dims[2] = {frames.size(), frames.empty() ? 1 : frames[0].size()};
  std::vector<int16_t> flat;
  for (const auto& fr : frames) flat.insert(flat.end(), fr.begin(), fr.end());
  hid_t sp = H5Screate_simple(2, dims, nullptr);
  hid_t ds = H5Dcreate2(f, "ai", H5T_STD_I16LE, sp, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  bool ok = ds >= 0 && H5Dwrite(ds, H5T_NATIVE_INT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, flat.data()) >= 0;
  if (ok && !l.names.empty()) ok = attrNames(ds, l.names, l.variableNames, l.paddedNames);
  if (ok) ok = attrDouble(ds, "gain", l.gain);
  if (ok && l.voltsPerCode > 0) ok = attrDouble(ds, "volts_per_code", l.voltsPerCode);
  if (ds >= 0) H5Dclose(ds);
  H5Sclose(sp);
  H5Fclose(f);
  return ok;
}

bool writeCsv(const std::string& path, const std::vector<std::vector<double>>& volts, const std::vector<std::string>& names,
              double rateHz) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  fprintf(f, "# rate_hz=%g\n# card=1\n", rateHz);
  fprintf(f, "time_s");
  for (const auto& n : names) fprintf(f, ",%s_V", n.c_str());
  fprintf(f, "\n");
  for (size_t i = 0; i < volts.size(); ++i) {
    // Row i is stamped i / rateHz, so at 1000 Hz the second row reads 0.001000.
    fprintf(f, "%.6f", static_cast<double>(i) / rateHz);
    for (double v : volts[i]) fprintf(f, ",%.9f", v);
    fprintf(f, "\n");
  }
  // Closing flushes what is still buffered, so a write that fails only then also gives false.
  return fclose(f) == 0;
}

}  // namespace simtest
