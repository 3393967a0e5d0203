// The candidate store, ranking, suppression and row writer of the quantized
// detection kernels.
#include "kxtl/korvane/detection_candidates.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kxtl/contiguous.h"
#include "kxtl/negative_extent.h"

namespace kxtl::korvane {

// Tabulates exp(q / 2^shift) for each 8-bit q, as fixed-point integers with fracBits fraction
// bits. The decoder has to scale by this same fracBits, so the two travel together in one table.
ExpTable buildExpTable(std::int64_t shift) {
  const std::uint64_t power = std::uint64_t{1} << (static_cast<std::uint64_t>(shift) & 63);
  const double scale = 1.0 / static_cast<double>(power);
  std::array<double, 256> values{};
  double largest = 0.0;
  for (int q = -128; q <= 127; ++q) {
    values[q + 128] = std::exp(q * scale);
    largest = std::max(largest, values[q + 128]);
  }
  ExpTable table;
  // The fraction gets the bits of 15 that the largest value's whole part leaves, but at least 4.
  // For shift 5 the largest is exp(127 / 32), about 52.9; log2(53.9) rounds up to 6, so fracBits
  // is 9, 1.0 is stored as 512 and the largest entry is near 27,100.
  table.fracBits = std::max<std::int64_t>(4, 15 - static_cast<std::int64_t>(std::ceil(std::log2(largest + 1.0))));
  const double factor = std::ldexp(1.0, static_cast<int>(table.fracBits));
  for (std::size_t k = 0; k < values.size(); ++k) {
    const double rounded = std::round(values[k] * factor);
    // Saturate to 64 bits, then keep the low 32 bits as the table always has.
    const std::int64_t wide = rounded >= 0x1p63 ? std::numeric_limits<std::int64_t>::max()
                                                : static_cast<std::int64_t>(rounded);
    // Dropping the high half means that a value saturated above ends up as -1, not as a large
    // number.
    table.entries[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
  }
  return table;
}

// Appends until the store is full; from then on each candidate replaces a pseudo-randomly chosen
// one and fillCount stays. The outcome depends on the order of calls and on the starting
// generatorState.
void storeCandidate(CandidateStore &store, const DetectionCandidate &candidate) {
  if (store.fillCount < CandidateStore::capacity) {
    store.slots[static_cast<std::size_t>(store.fillCount++)] = candidate;
    return;
  }
  // 16-bit Fibonacci LFSR, taps 16, 14, 13 and 11.
  std::uint32_t state = static_cast<std::uint32_t>(store.generatorState);
  // State 1 gives bit 1 and then state 0x8000. State 0 yields only 0 again, so the generator needs
  // a nonzero start to vary the slot.
  const std::uint32_t bit = (state ^ (state >> 2) ^ (state >> 3) ^ (state >> 5)) & 1u;
  state = (state >> 1) | (bit << 15);
  store.generatorState = state;
  // The mask gives slots 0 to 4095, which the array must have; state 0x8000 picks slot 0.
  store.slots[(state >> 1) & 0xFFFu] = candidate;
}

std::vector<DetectionCandidate> storedCandidates(const CandidateStore &store) {
  return {store.slots.begin(), store.slots.begin() + store.fillCount};
}

// Equal scores keep their stored order, which makes the ranking repeatable. Suppression relies on
// this descending order.
void orderByScore(std::vector<DetectionCandidate> &candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const DetectionCandidate &a, const DetectionCandidate &b) { return a.score > b.score; });
}

namespace {

// Edges are inclusive in steps of 4, so a box with x1 = x2 is 4 wide. The product is taken in 64
// bits because two full-range sides exceed 32.
std::int64_t candidateArea(const DetectionCandidate &box) {
  const std::int32_t width = std::int32_t{box.x2} - box.x1 + 4;
  const std::int32_t height = std::int32_t{box.y2} - box.y1 + 4;
  return std::int64_t{width} * height;
}

// Whether the ranked box suppresses the lower one.
bool candidateSuppresses(const DetectionCandidate &kept, std::int64_t keptArea, const DetectionCandidate &other,
                std::int64_t otherArea, std::int32_t iouThreshold, std::int32_t margin) {
  // Boxes of different classes do not suppress each other, and the kept score has to lead by at
  // least margin.
  if (kept.classId != other.classId || std::int32_t{kept.score} - other.score < margin)
    return false;
  const std::int32_t ix1 = std::max(kept.x1, other.x1);
  const std::int32_t iy1 = std::max(kept.y1, other.y1);
  const std::int32_t ix2 = std::min(kept.x2, other.x2);
  const std::int32_t iy2 = std::min(kept.y2, other.y2);
  if (ix1 > ix2 || iy1 > iy2)
    return false;
  const std::int64_t inter = std::int64_t{ix2 - ix1 + 4} * (iy2 - iy1 + 4);
  const std::int64_t unionArea = keptArea + otherArea - inter;
  // The threshold is in 256ths, and multiplying out avoids a division. Two 40 by 40 boxes sharing
  // 40 by 28 have inter 1120 and union 2080; at threshold 128, 286720 >= 266240 suppresses.
  // Equality suppresses too.
  return inter * 256 >= unionArea * iouThreshold;
}

} // namespace

// Needs ranked in descending score order and uses it as scratch space, so its contents are not
// meaningful afterwards. kept is overwritten and must be a different vector.
void suppressCandidates(std::vector<DetectionCandidate> &kept, std::vector<DetectionCandidate> &ranked,
                        std::int32_t iouThreshold, std::int32_t margin) {
  const std::size_t count = ranked.size();
  std::vector<std::int64_t> areas(count);
  for (std::size_t i = 0; i < count; ++i)
    areas[i] = candidateArea(ranked[i]);
  std::vector<bool> marked(count, false);
  std::size_t end = count;
  // Counts the marked records still ahead of j; it falls when one is passed and restarts at 0
  // after a squeeze.
  std::int64_t pending = 0;
  std::size_t keptCount = 0;
  kept.assign(count, DetectionCandidate{});
  for (std::size_t j = 0; j < end; ++j) {
    if (marked[j]) {
      --pending;
      continue;
    }
    if (pending > 10) {
      // Squeeze the marked records out of the rest so later scans are shorter.
      std::size_t target = j + 1;
      // Records before the first marked one already stand in place and need no copy.
      while (target < end && !marked[target])
        ++target;
      for (std::size_t source = target; source < end; ++source) {
        if (marked[source])
          continue;
        ranked[target] = ranked[source];
        // Areas move with their records, since both are read by the same index. Clearing the mark
        // keeps a stale one from dropping the record moved here.
        areas[target] = areas[source];
        marked[target] = false;
        ++target;
      }
      end = target;
      pending = 0;
    }
    // An unmarked record was suppressed by no kept box ranked above it, so it is final.
    kept[keptCount++] = ranked[j];
    for (std::size_t i = j + 1; i < end; ++i) {
      if (!marked[i] && candidateSuppresses(ranked[j], areas[j], ranked[i], areas[i], iouThreshold, margin)) {
        marked[i] = true;
        ++pending;
      }
    }
  }
  kept.resize(keptCount);
}

// Takes kept by value because it is padded or cut here. Failures return before anything is written
// to fout.
LogicalResult writeCandidateRows(Tensor &fout, std::vector<DetectionCandidate> kept, std::int64_t maxBoxNum) {
  if (fout.type != ElementType::si8 && fout.type != ElementType::si16)
    return LogicalResult::failure("detection output should be si8 or si16");
  // The rows are written within the room of fout's extents, a dynamic one's
  // magnitude.
  const Tensor room = roomView(fout);
  if (!room.hasData() || room.storage->data == nullptr || room.rank < 2)
    return LogicalResult::failure("detection output should have data and a rank of at least 2");
  const std::int64_t recordWidth = fout.type == ElementType::si8 ? 10 : 6;
  const std::int64_t rowWidth = room.shape[room.rank - 1];
  if (rowWidth < recordWidth)
    return LogicalResult::failure(
        fout.type == ElementType::si8 ? "si8 detection rows need 10 elements" : "si16 detection rows need 6 elements");
  // A maxBoxNum equal to the capacity means as many rows as boxes. Any other value fixes the
  // count: 3 boxes with maxBoxNum 5 give two more rows with coordinates -1 and score 0.
  const bool dynamicRows = maxBoxNum == CandidateStore::capacity;
  if (!dynamicRows)
    kept.resize(static_cast<std::size_t>(std::max<std::int64_t>(maxBoxNum, 0)),
                DetectionCandidate{-1, -1, -1, -1, 0, 0});
  // Checked after the resize, so padding rows need room as well.
  if (static_cast<std::int64_t>(kept.size()) > room.shape[room.rank - 2])
    return LogicalResult::failure(
        namingDynamicExtent("detection output has fewer rows than boxes to write", fout, fout.rank - 2));

  Tensor packed = toContiguous(room);
  const std::int64_t extent = getContiguousByteExtent(packed.getShape(), packed.getElementByteWidth());
  auto *base = static_cast<unsigned char *>(packed.storage->data) + packed.offset;
  // Clears the whole room first: rows past the last box and elements past a record's width stay 0.
  std::memset(base, 0, static_cast<std::size_t>(extent));
  for (std::size_t j = 0; j < kept.size(); ++j) {
    const DetectionCandidate &box = kept[j];
    if (fout.type == ElementType::si8) {
      std::memcpy(base + j * static_cast<std::size_t>(rowWidth), &box, sizeof box);
      continue;
    }
    const std::int16_t row[6] = {box.x1, box.y1, box.x2, box.y2, box.score, box.classId};
    // The row step is in elements, hence the factor 2 for 16-bit ones.
    std::memcpy(base + j * static_cast<std::size_t>(rowWidth) * 2, row, sizeof row);
  }
  Tensor written = room;
  fillIfNotSameView(written, packed);
  // Every dynamic extent becomes the extent written: the rows kept, the
  // room elsewhere.
  const bool rowsGivenDynamic = fout.shape[fout.rank - 2] < 0;
  // The sign of the row extent has to be read before this call, which replaces it.
  settleDynamicExtents(fout, room);
  if (dynamicRows || rowsGivenDynamic)
    fout.shape[fout.rank - 2] = static_cast<long>(kept.size());
  return LogicalResult::success();
}

} // namespace kxtl::korvane
