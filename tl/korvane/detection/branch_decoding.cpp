// Fixed-point box decoding of one branch of the quantized detection kernel.
#include <algorithm>
#include <cstdint>

#include "kxtl/korvane/detection_candidates.h"

namespace kxtl::korvane {

namespace {

// Wrapping 64-bit arithmetic: out-of-range anchors give wrong boxes, not
// undefined behaviour.
std::int64_t decodeWrapMul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t decodeWrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
// Only the low six bits of the count are used, so 64 shifts by 0 and -1 by 63; a full count would
// be undefined for a 64-bit value.
std::int64_t decodeShiftLeft(std::int64_t value, std::int64_t count) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << (static_cast<std::uint64_t>(count) & 63));
}
std::int64_t decodeShiftRight(std::int64_t value, std::int64_t count) {
  return value >> (static_cast<std::uint64_t>(count) & 63);
}

// The lower bound is applied last and wins when the bounds cross: with low 0 and high -4 the
// result is 0.
std::int64_t decodeClamp(std::int64_t value, std::int64_t low, std::int64_t high) {
  return std::max(std::min(value, high), low);
}

} // namespace

// Works in quarter units: grid steps and image limits are both multiplied by 4. anchor[0] and
// anchor[1] scale the vertical and horizontal deltas, anchor[2] and anchor[3] shift the centre
// down and across. A false result leaves candidate untouched. classCount must be at least 1, since
// the best score is read without a check.
bool decodeAnchorCell(const BranchDecoding &branch, const ExpTable &expTable, const std::int64_t *anchor,
                      const std::int8_t *deltas, const std::int8_t *scores, std::int64_t classCount,
                      std::int64_t row, std::int64_t column, DetectionCandidate &candidate) {
  // The first of equal best scores wins.
  const std::int8_t *best = std::max_element(scores, scores + classCount);
  // A score equal to the threshold passes.
  if (*best < branch.scoreThreshold)
    return false;
  const std::int64_t fracBits = expTable.fracBits;
  // 2^shift as a 64-bit integer; 2^63 wraps to the lowest value, as the
  // conversion from double does on this machine.
  const auto e = static_cast<std::int64_t>(std::uint64_t{1} << (static_cast<std::uint64_t>(branch.deltaShift) & 63));
  const auto f = static_cast<std::int64_t>(std::uint64_t{1} << (static_cast<std::uint64_t>(fracBits) & 63));
  const std::int64_t centreX = decodeWrapAdd(anchor[3], decodeWrapMul(decodeWrapMul(4, branch.strideX), column));
  const std::int64_t centreY = decodeWrapAdd(anchor[2], decodeWrapMul(decodeWrapMul(4, branch.strideY), row));
  // Shifting left before right keeps fracBits fraction bits of the delta. With centreX 64,
  // deltaShift 4, delta 8, anchor[1] 40 and fracBits 4, the sum is 64 * 16 + 8 * 40 = 1344, and cx
  // stays 1344, which is 84 in 4 fraction bits: 64 plus half of 40.
  const std::int64_t cx = decodeShiftRight(
      decodeShiftLeft(decodeWrapAdd(decodeWrapMul(centreX, e), decodeWrapMul(deltas[0], anchor[1])), fracBits),
      branch.deltaShift);
  const std::int64_t cy = decodeShiftRight(
      decodeShiftLeft(decodeWrapAdd(decodeWrapMul(centreY, e), decodeWrapMul(deltas[1], anchor[0])), fracBits),
      branch.deltaShift);
  // The 4 units taken off before halving make x2 - x1 + 4 the decoded width.
  const std::int64_t hw =
      decodeWrapAdd(decodeWrapMul(expTable.entries[deltas[2] + 128], anchor[1]), decodeWrapMul(-4, f)) >> 1;
  // Adding 128 maps a delta of -128..127 onto entries 0..255. For anchor[0] 40, delta 0 and
  // fracBits 4, the entry is 16, so hh is (640 - 64) >> 1 = 288, or 18; the edges lie 36 apart,
  // and 36 + 4 is 40 again.
  const std::int64_t hh =
      decodeWrapAdd(decodeWrapMul(expTable.entries[deltas[3] + 128], anchor[0]), decodeWrapMul(-4, f)) >> 1;
  std::int64_t x1 = decodeShiftRight(decodeWrapAdd(cx, decodeWrapMul(-1, hw)), fracBits);
  std::int64_t x2 = decodeShiftRight(decodeWrapAdd(cx, hw), fracBits);
  std::int64_t y1 = decodeShiftRight(decodeWrapAdd(cy, decodeWrapMul(-1, hh)), fracBits);
  std::int64_t y2 = decodeShiftRight(decodeWrapAdd(cy, hh), fracBits);
  if (branch.clipToImage != 0) {
    // A width of 640 gives 2556. A box wholly to the right of that collapses to x1 = x2 = 2556 and
    // still passes the order check below.
    const std::int64_t maxX = decodeWrapMul(decodeWrapAdd(branch.imageWidth, -1), 4);
    const std::int64_t maxY = decodeWrapMul(decodeWrapAdd(branch.imageHeight, -1), 4);
    x1 = decodeClamp(x1, 0, maxX);
    x2 = decodeClamp(x2, 0, maxX);
    y1 = decodeClamp(y1, 0, maxY);
    y2 = decodeClamp(y2, 0, maxY);
  } else {
    // 32764: the largest multiple of 4 in the int16 range.
    x1 = decodeClamp(x1, -32768, 32764);
    x2 = decodeClamp(x2, -32768, 32764);
    y1 = decodeClamp(y1, -32768, 32764);
    y2 = decodeClamp(y2, -32768, 32764);
  }
  // A decoded side below 4 makes its half negative and can swap the edges: side 2 gives half -1,
  // so the first edge lands behind the second.
  if (y1 > y2 || x1 > x2)
    return false;
  // The class id keeps the low 8 bits of the sum: offset 250 and class index 10 give 4.
  const auto classId =
      static_cast<std::uint8_t>(static_cast<std::uint64_t>(decodeWrapAdd(branch.classOffset, best - scores)) & 0xFF);
  candidate = DetectionCandidate{static_cast<std::int16_t>(x1), static_cast<std::int16_t>(y1),
                                 static_cast<std::int16_t>(x2), static_cast<std::int16_t>(y2), *best, classId};
  return true;
}

// Expects deltas as [anchors, rows, columns, 4] and scores with the same first three extents. The
// visiting order matters: once the store is full, it decides which slot a candidate overwrites.
void decodeBranchCandidates(CandidateStore &store, const Tensor &deltas, const Tensor &scores,
                            const BranchDecoding &branch, const ExpTable &expTable) {
  const std::int64_t anchorCount = deltas.shape[0];
  const std::int64_t rows = deltas.shape[1];
  const std::int64_t columns = deltas.shape[2];
  const std::int64_t classes = scores.shape[3];
  // Each anchor takes four values. Too few of them, or no class to choose from, adds no candidate.
  if (branch.anchorValueCount < 4 * anchorCount || classes < 1)
    return;
  const std::int8_t *deltaData = deltas.getData<std::int8_t>().data();
  const std::int8_t *scoreData = scores.getData<std::int8_t>().data();
  for (std::int64_t a = 0; a < anchorCount; ++a) {
    const std::int64_t *anchor = branch.anchors + 4 * a;
    for (std::int64_t h = 0; h < rows; ++h) {
      for (std::int64_t w = 0; w < columns; ++w) {
        // With 2 rows and 3 columns, anchor 1, row 1, column 2 is cell (1 * 2 + 1) * 3 + 2 = 11,
        // so its deltas start at element 44.
        const std::int64_t cell = (a * rows + h) * columns + w;
        DetectionCandidate candidate;
        if (decodeAnchorCell(branch, expTable, anchor, deltaData + cell * 4, scoreData + cell * classes, classes, h, w,
                             candidate))
          storeCandidate(store, candidate);
      }
    }
  }
}

} // namespace kxtl::korvane
