// output_formats.h - the recorder's output formats, one row each. The command line, the usage
// text, the terminal check and the removal of a failed output all read this table, so a format
// is its row here, its writer and its test.
#ifndef QEL_RECORD_OUTPUT_FORMATS_H
#define QEL_RECORD_OUTPUT_FORMATS_H

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "writer.h"

namespace qelrec {

// Opens the output (the path, or standard output for "-"); null with the error set.
using MakeWriter = std::unique_ptr<Writer> (*)(const WriterSetup& s, std::string& error);

struct OutputFormat {
  const char* id;                               // -f ID
  const char* alias;                            // another name -f takes, or null
  std::span<const std::string_view> extensions; // lower case, with the dot
  bool standardOutput;                          // the format of "-" when -f is not given
  bool binary;                                  // never written to a terminal
  bool seeks;                                   // goes back in its file: never to a pipe or standard output
  const char* sidecar;                          // suffix of a file written beside the output, or null
  MakeWriter make;
};

std::span<const OutputFormat> outputFormats();

// The row -f NAME names; null when none does.
const OutputFormat* formatNamed(std::string_view name);
// The row an output name tells ("-" or by its extension, in any case); null when none does.
const OutputFormat* formatOfName(std::string_view output);
// "hdf5, csv or raw"
std::string formatChoices();
// "hdf5|csv|raw"
std::string formatBar();
// "hdf5 (default for .h5, .hdf5), csv (.csv), raw (.raw, .bin, and -)"
std::string formatDefaults();

}  // namespace qelrec

#endif
