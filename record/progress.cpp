// progress.cpp - the progress line's text.
#include "progress.h"

#include <cmath>
#include <cstdio>

namespace qelrec {

// Formats a Progress as one line of text without a line ending, leaving out the total when totalS
// is 0 and rounding the fill to whole percent: 0.034 shows as 3%.
std::string progressLine(const Progress& p) {
  char total[32] = "";
  if (p.totalS > 0) std::snprintf(total, sizeof total, " / %.1f s", p.totalS);
  char buf[160];
  std::snprintf(buf, sizeof buf, "%7.1f s%s  %llu frames  %g Hz  buffer %d%%  lost %llu", p.elapsedS, total,
                static_cast<unsigned long long>(p.frames), p.rateHz,
                static_cast<int>(std::lround(p.bufferFill * 100)), static_cast<unsigned long long>(p.lost));
  return buf;
}

}  // namespace qelrec
