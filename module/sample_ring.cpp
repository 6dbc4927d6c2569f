// The sample ring of an analog unit: a fixed buffer inside the instance, read in at most two
// block copies.
#include <algorithm>
#include <cstring>

#include "card_records.h"

namespace kq {

void _mRingEmpty(SampleRing& r) { r.count = r.rdPos = r.wrPos = 0; }

bool _mRingGet(SampleRing& r, uint16_t* out) {
  if (r.count <= 0) return false;
  *out = r.buf[r.rdPos];
  if (++r.rdPos == r.size) r.rdPos = 0;
  --r.count;
  return true;
}

int _mRingRead(SampleRing& r, int want, uint16_t* dst) {
  if (r.count <= 0) return 0;
  const int stretch = r.rdPos < r.wrPos ? r.wrPos - r.rdPos : r.size - r.rdPos;
  int total = std::min(stretch, want);
  std::memcpy(dst, r.buf + r.rdPos, static_cast<size_t>(total) * sizeof(uint16_t));
  r.rdPos += total;
  if (r.rdPos == r.size) r.rdPos = 0;
  if (total < want && r.rdPos == 0 && r.wrPos > 0) {
    const int second = std::min(r.wrPos, want - total);
    std::memcpy(dst + total, r.buf, static_cast<size_t>(second) * sizeof(uint16_t));
    r.rdPos = second;
    total += second;
  }
  r.count -= total;
  return total;
}

}  // namespace kq
