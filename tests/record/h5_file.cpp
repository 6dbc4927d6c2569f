// The recording's datasets and attributes through the HDF5 C API.
#include "h5_file.h"

#include <hdf5.h>

namespace rectest {

namespace {

// Reads an HDF5 recording into an H5Recording: readH5() opens the file, takes the datasets through
// readDataset() and the attributes of "ai" through the other helpers. An absent dataset or
// attribute gives an empty vector or a placeholder, not an error; ok becomes true only once both
// the file and "ai" have opened. Each helper closes the HDF5 ids it opened, in its early returns
// as well as at its end.
std::vector<std::string> readStrings(hid_t obj, const char* name) {
  std::vector<std::string> out;
  const hid_t a = H5Aopen(obj, name, H5P_DEFAULT);
  if (a < 0) return out;
  const hid_t space = H5Aget_space(a);
  const hssize_t n = H5Sget_simple_extent_npoints(space);
  const hid_t t = H5Tcopy(H5T_C_S1);
  H5Tset_size(t, H5T_VARIABLE);
  H5Tset_cset(t, H5T_CSET_UTF8);
  std::vector<char*> p(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0 && H5Aread(a, t, p.data()) >= 0) {
    for (char* s : p) out.emplace_back(s ? s : "");
    // HDF5 allocated the strings during the read, so they are given back here, after the copies
    // are made and while type and space are still open.
    H5Dvlen_reclaim(t, space, H5P_DEFAULT, p.data());
  }
  H5Tclose(t);
  H5Sclose(space);
  H5Aclose(a);
  return out;
}

// A fixed-length string attribute, without its padding.
std::string readFixedString(hid_t obj, const char* name) {
  const hid_t a = H5Aopen(obj, name, H5P_DEFAULT);
  if (a < 0) return "<missing>";
  std::string out = "<not a fixed-length string>";
  const hid_t t = H5Aget_type(a);
  // A variable-length string is refused: its type size is that of a pointer, not of the text.
  if (H5Tget_class(t) == H5T_STRING && H5Tis_variable_str(t) == 0) {
    std::string buf(H5Tget_size(t), '\0');
    // Cuts at the first null; text that fills the whole field has none, and substr then keeps all
    // of it.
    if (H5Aread(a, t, buf.data()) >= 0) out = buf.substr(0, buf.find('\0'));
  }
  H5Tclose(t);
  H5Aclose(a);
  return out;
}

template <typename T>
std::vector<T> readNumbers(hid_t obj, const char* name, hid_t memType) {
  // memType must describe T exactly, because HDF5 writes elements of that type straight into the
  // vector.
  std::vector<T> out;
  const hid_t a = H5Aopen(obj, name, H5P_DEFAULT);
  if (a < 0) return out;
  const hid_t space = H5Aget_space(a);
  out.resize(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
  if (H5Aread(a, memType, out.data()) < 0) out.clear();
  H5Sclose(space);
  H5Aclose(a);
  return out;
}

template <typename T>
std::vector<T> readDataset(hid_t file, const char* name, hid_t memType, std::vector<hsize_t>& dims) {
  std::vector<T> out;
  const hid_t d = H5Dopen2(file, name, H5P_DEFAULT);
  if (d < 0) return out;
  const hid_t space = H5Dget_space(d);
  // Reached only when the dataset opens, so a missing one leaves the caller's dims as they were.
  dims.assign(static_cast<size_t>(H5Sget_simple_extent_ndims(space)), 0);
  H5Sget_simple_extent_dims(space, dims.data(), nullptr);
  out.resize(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
  if (!out.empty() && H5Dread(d, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) < 0) out.clear();
  H5Sclose(space);
  H5Dclose(d);
  return out;
}

}  // namespace

H5Recording readH5(const std::string& path) {
  H5Recording r;
  // Stops HDF5 from printing its error stack, since absent attributes are an expected answer here.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) {
    r.error = "cannot open " + path;
    return r;
  }
  std::vector<hsize_t> dims;
  r.ai = readDataset<int16_t>(f, "ai", H5T_NATIVE_INT16, dims);
  if (dims.size() == 2) {
    r.frames = dims[0];
    r.channels = dims[1];
  }
  std::vector<hsize_t> gdims;
  const auto g = readDataset<uint64_t>(f, "gaps", H5T_NATIVE_UINT64, gdims);
  // Gaps are stored as pairs: 100, 5, 300, 2 becomes (100, 5) and (300, 2). The bound i + 1
  // ignores an odd last value.
  for (size_t i = 0; i + 1 < g.size(); i += 2) r.gaps.emplace_back(g[i], g[i + 1]);
  if (H5Lexists(f, "time_s", H5P_DEFAULT) > 0) r.times = readDataset<double>(f, "time_s", H5T_NATIVE_DOUBLE, gdims);
  const hid_t ai = H5Dopen2(f, "ai", H5P_DEFAULT);
  if (ai >= 0) {
    r.channelNames = readStrings(ai, "channel_names");
    // A missing number reads as -1, which differs from the zeros of a recording that never opened.
    auto one = [&](const char* n) {
      auto v = readNumbers<long long>(ai, n, H5T_NATIVE_LLONG);
      return v.empty() ? -1LL : v[0];
    };
    auto oneD = [&](const char* n) {
      auto v = readNumbers<double>(ai, n, H5T_NATIVE_DOUBLE);
      return v.empty() ? -1.0 : v[0];
    };
    auto str = [&](const char* n) {
      auto v = readStrings(ai, n);
      return v.empty() ? std::string("<missing>") : v[0];
    };
    r.gain = one("gain");
    r.card = one("card");
    r.port = one("port");
    r.rangeMv = readNumbers<long long>(ai, "range_mv", H5T_NATIVE_LLONG);
    r.voltsPerCode = oneD("volts_per_code");
    r.requestedRateHz = oneD("requested_rate_hz");
    r.rateHz = oneD("rate_hz");
    r.startTime = str("start_time");
    r.kitVersion = str("kit_version");
    r.hostVersion = str("host_version");
    r.pacing = str("pacing");
    r.framesWritten = one("frames");
    r.ended = readFixedString(ai, "ended");
    H5Dclose(ai);
    r.ok = true;
  }
  H5Fclose(f);
  return r;
}

}  // namespace rectest
