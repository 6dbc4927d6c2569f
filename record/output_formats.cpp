// output_formats.cpp - the table of output formats and the look-ups the rest of the recorder
// makes in it. Each maker is defined in its writer's file.
#include "output_formats.h"

#include <array>

#include "recording_schema.h"

namespace qelrec {

// Finds the row of a constant table from a format name or an output name, and builds the usage
// strings from the same rows. The makers are declared outside the unnamed namespace so that they
// link to their definitions elsewhere, and ahead of the table that stores their addresses.
// Look-ups return the first match as a pointer into static storage, so callers never free it; row
// order also sets the order of the texts.
std::unique_ptr<Writer> makeHdf5Writer(const WriterSetup& s, std::string& error);
std::unique_ptr<Writer> makeCsvWriter(const WriterSetup& s, std::string& error);
std::unique_ptr<Writer> makeRawWriter(const WriterSetup& s, std::string& error);

namespace {

constexpr std::string_view kHdf5Extensions[] = {".h5", ".hdf5"};
constexpr std::string_view kCsvExtensions[] = {".csv"};
constexpr std::string_view kRawExtensions[] = {".raw", ".bin"};

// In the order the usage text lists them.
constexpr std::array kFormats = {
    OutputFormat{"hdf5", "h5", kHdf5Extensions, false, true, true, nullptr, makeHdf5Writer},
    OutputFormat{"csv", nullptr, kCsvExtensions, false, false, false, nullptr, makeCsvWriter},
    OutputFormat{"raw", nullptr, kRawExtensions, true, true, false, QEL_REC_RAW_SIDECAR_SUFFIX, makeRawWriter},
};

// Only s is folded, and only in ASCII, so tail must be lower case: "RUN.H5" ends with ".h5", but a
// tail of ".H5" could never match.
bool endsWithFolded(std::string_view s, std::string_view tail) {
  // Without this check the unsigned subtraction below would wrap and index outside s.
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const OutputFormat> outputFormats() { return kFormats; }

const OutputFormat* formatNamed(std::string_view name) {
  for (const OutputFormat& f : kFormats)
    if (name == f.id || (f.alias != nullptr && name == f.alias)) return &f;
  return nullptr;
}

const OutputFormat* formatOfName(std::string_view output) {
  for (const OutputFormat& f : kFormats) {
    // For "-" the flag alone decides, which selects raw here; extensions are not tried.
    if (output == "-" && f.standardOutput) return &f;
    if (output == "-") continue;
    for (std::string_view e : f.extensions)
      if (endsWithFolded(output, e)) return &f;
  }
  return nullptr;
}

std::string formatChoices() {
  std::string s;
  // Three rows get the separators "", ", " and " or "; the first-row test comes first, so a lone
  // row gets none.
  for (size_t i = 0; i < kFormats.size(); ++i)
    s += std::string(i == 0 ? "" : i + 1 == kFormats.size() ? " or " : ", ") + kFormats[i].id;
  return s;
}

std::string formatBar() {
  std::string s;
  for (const OutputFormat& f : kFormats) s += (s.empty() ? "" : "|") + std::string(f.id);
  return s;
}

std::string formatDefaults() {
  std::string s;
  for (const OutputFormat& f : kFormats) {
    std::string names;
    for (std::string_view e : f.extensions) names += (names.empty() ? "" : ", ") + std::string(e);
    // For raw this turns ".raw, .bin" into ".raw, .bin, and -".
    if (f.standardOutput) names += names.empty() ? "-" : ", and -";
    // An empty s marks the first row, the only one worded as the default.
    s += (s.empty() ? std::string(f.id) + " (default for " : ", " + std::string(f.id) + " (") + names + ")";
  }
  return s;
}

}  // namespace qelrec
