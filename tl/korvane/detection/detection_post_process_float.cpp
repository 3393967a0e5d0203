// Float anchor-based detection post-processing: branch concatenation, box
// decoding, per-item top-k ranking and class-agnostic suppression.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "detection_float_boxes.h"
#include "kxtl/korvane/detection_float.h"
#include "kxtl/native/move.h"
#include "kxtl/negative_extent.h"
#include "kxtl/rank_check.h"

namespace kxtl::korvane {

namespace {

// ln 62 rounded to single precision: larger size deltas are clipped to it.
constexpr std::uint32_t sizeDeltaClipBits = 0x4084117Cu;

// Copying the bits gives exactly this float, with no rounding of a decimal literal.
float sizeDeltaClip() {
  float value;
  std::memcpy(&value, &sizeDeltaClipBits, sizeof value);
  return value;
}

// An extent below 1 means no elements; rank 0 has no extents and counts as one element.
bool floatBranchHasElements(const Tensor &tensor) {
  for (std::int64_t d = 0; d < tensor.rank; ++d)
    if (tensor.shape[d] < 1)
      return false;
  return true;
}

// The checks past the element types: the function reads every branch by the
// batch and channels of the first and every anchor tensor by its branch's
// grid, so a mismatch would read outside the tensors.
LogicalResult checkFloatBranches(const std::vector<Tensor> &fins, const std::vector<Tensor> &anchors) {
  // Reads anchors[i] for each branch, so the caller has to compare the list lengths first. The
  // emptiness test comes before fins[0] is touched.
  if (fins.empty())
    return LogicalResult::failure("fins should hold at least one branch");
  const Tensor &first = fins[0];
  if (first.rank != 4)
    return LogicalResult::failure(fmt::format("fins[0] should have rank 4 [N, CH, H, W], got rank {}", first.rank));
  const long batch = first.shape[0];
  const long channels = first.shape[1];
  // Also guarantees that CH - 5, the last class index, is not negative.
  if (channels < 5)
    return LogicalResult::failure(
        fmt::format("fins need 4 delta channels and at least one class channel, got {} channels", channels));
  // A batch below 0 is a shape still unknown: no item to append.
  if (batch < 0)
    return LogicalResult::failure(*negativeExtentText(first, "fins[0]"));
  // Positions, their sums and the data's [N, P, CH] count fit in 64 bits
  // once the branches together hold no more elements than one tensor may.
  std::int64_t elements = 0;
  for (std::size_t i = 0; i < fins.size(); ++i) {
    const Tensor &fin = fins[i];
    if (fin.rank != 4 || fin.shape[0] != batch || fin.shape[1] != channels || fin.shape[2] < 0 || fin.shape[3] < 0)
      return LogicalResult::failure(
          fmt::format("fins[{}] should be [{}, {}, H, W] as fins[0], got {}", i, batch, channels, fin));
    // An empty optional stands for a count that does not fit. It is carried into the total, so one
    // test covers an overflow in a branch, an overflow of the sum and a total past the limit.
    const std::optional<std::int64_t> count = checkedElementCount(fin);
    const std::optional<std::int64_t> total = count ? checkedAdd(elements, *count) : std::nullopt;
    if (!total || *total > maxElementCount)
      return tooManyElements("fins");
    elements = *total;
    const Tensor &anchor = anchors[i];
    if (anchor.rank != 4 || anchor.shape[0] != batch || anchor.shape[1] != 4 || anchor.shape[2] != fin.shape[2] ||
        anchor.shape[3] != fin.shape[3])
      return LogicalResult::failure(fmt::format("anchors[{}] should be [{}, 4, {}, {}] as its branch, got {}", i,
                                                batch, fin.shape[2], fin.shape[3], anchor));
    // A branch without elements may come without storage; it is skipped when the branches are
    // joined.
    if ((floatBranchHasElements(fin) && !kxtl::storageHasBytes(fin)) ||
        (floatBranchHasElements(anchor) && !kxtl::storageHasBytes(anchor)))
      return LogicalResult::failure(fmt::format("branch {} holds no data", i));
  }
  return LogicalResult::success();
}

// [N, C, H, W] as dense [N, H * W, C].
Tensor positionsLast(const Tensor &tensor) {
  const long shape[3] = {tensor.shape[0], tensor.shape[2] * tensor.shape[3], tensor.shape[1]};
  const long order[4] = {0, 2, 3, 1};
  return reshape(tensor.permute(order), shape);
}

// Intersection over union of two corner boxes, without the inclusive widening of the integer
// kernel. (0, 0, 10, 10) and (5, 0, 15, 10) share 50 of 150, giving one third.
float floatIoU(const float *r, const float *q) {
  // Without this exit, boxes apart on both axes would multiply two negative spans into a positive
  // overlap.
  if (q[2] < r[0] || q[0] > r[2] || q[3] < r[1] || q[1] > r[3])
    return 0.0f;
  const float inter = (std::min(r[3], q[3]) - std::max(r[1], q[1])) * (std::min(r[2], q[2]) - std::max(r[0], q[0]));
  const float unionArea = ((r[2] - r[0]) * (r[3] - r[1]) + (q[2] - q[0]) * (q[3] - q[1])) - inter;
  return inter / unionArea;
}

} // namespace

// Turns the corners into centre and size, moves the centre by a share of the size and scales the
// size by exp. Anchor (0, 0, 10, 20) with deltas (0.1, 0, 0, 0) has its centre x at 5 + 1 = 6 and
// becomes (1, 0, 11, 20).
std::array<float, 4> decodeFloatBox(const float *anchor, const float *deltas) {
  const float limit = sizeDeltaClip();
  const float wa = anchor[2] - anchor[0];
  const float ha = anchor[3] - anchor[1];
  // Floating-point sums depend on their grouping; rearranging these terms can change the last bits
  // of a box.
  const float cx = (wa * 0.5f + anchor[0]) + wa * deltas[0];
  const float cy = (ha * 0.5f + anchor[1]) + ha * deltas[1];
  // The cap is applied before exp, so a side grows at most about 62 times. A NaN delta is not
  // above the limit and carries through to the box.
  const float ew = std::exp(deltas[2] > limit ? limit : deltas[2]);
  const float eh = std::exp(deltas[3] > limit ? limit : deltas[3]);
  const float halfW = (wa * ew) * 0.5f;
  const float halfH = (eh * ha) * 0.5f;
  return {cx - halfW, cy - halfH, halfW + cx, halfH + cy};
}

std::vector<std::int64_t> suppressFloatBoxes(const Tensor &boxes, std::vector<std::int64_t> &indices,
                                             float iouThreshold) {
  // Packed rows let box r start at element 4 * r. The tensor has to outlive the pointer taken from
  // it.
  const Tensor dense = toContiguous(boxes);
  const float *box = dense.getData<float>().data();
  std::vector<std::int64_t> kept;
  std::size_t begin = 0;
  while (begin < indices.size()) {
    const std::int64_t r = indices[begin++];
    kept.push_back(r);
    // The survivors close up behind r in their order.
    std::size_t end = begin;
    // Writes never overtake reads, so the list is filtered in place. From [4, 1, 7, 2], keeping 4
    // and dropping 1 leaves [4, 7, 2], and the next round starts at 7.
    for (std::size_t k = begin; k < indices.size(); ++k) {
      const std::int64_t q = indices[k];
      // Written as a negation so that a NaN overlap, as of two identical boxes without area, keeps
      // the box. An overlap equal to the threshold keeps it too.
      if (!(iouThreshold < floatIoU(box + 4 * r, box + 4 * q)))
        indices[end++] = q;
    }
    indices.resize(end);
  }
  indices.clear();
  return kept;
}

// Joins the branches into one list of positions per item, decodes a box for each, then ranks,
// suppresses and trims item by item. Results are appended to the three outputs, one entry per
// item, after what they already hold. Each failure returns before the first append.
LogicalResult DetectionPostProcessFloat(std::vector<Tensor> &outBoxes, std::vector<std::vector<float>> &outScores,
                                        std::vector<std::vector<std::int64_t>> &outClasses,
                                        const std::vector<Tensor> &fins, const std::vector<Tensor> &anchors,
                                        const std::vector<std::int64_t> &clsOffsets, float scoreThreshold,
                                        float iouThreshold, std::uint64_t topK, std::uint64_t keepTopK) {
  if (LogicalResult refused = refuseRanksNoTensorHas({}, {{0, fins}, {1, anchors}}); refused.failed())
    return refused;
  // Has to precede the loops below, which index all three lists by the same i.
  if (fins.size() != anchors.size() || fins.size() != clsOffsets.size())
    return LogicalResult::failure(
        "Invalid branch number, branch number of fins, anchors and clsOffsets are not same");
  for (std::size_t i = 0; i < fins.size(); ++i)
    if (fins[i].type != ElementType::f32 || anchors[i].type != ElementType::f32)
      return LogicalResult::failure("Invalid tensor element type, not float32");
  if (LogicalResult checked = checkFloatBranches(fins, anchors); checked.failed())
    return checked;
  // A class id is its branch's offset plus a class index below CH - 4.
  const long lastClass = fins[0].shape[1] - 5;
  for (std::size_t i = 0; i < clsOffsets.size(); ++i)
    if (!checkedAdd(clsOffsets[i], lastClass))
      return LogicalResult::failure(
          fmt::format("clsOffsets[{}] {} plus class index {} does not fit in 64 bits", i, clsOffsets[i], lastClass));

  const long batch = fins[0].shape[0];
  const long channels = fins[0].shape[1];
  const long classes = channels - 4;
  outBoxes.reserve(static_cast<std::size_t>(batch));
  outScores.reserve(static_cast<std::size_t>(batch));
  outClasses.reserve(static_cast<std::size_t>(batch));
  // No items is a success that appends nothing.
  if (batch == 0)
    return LogicalResult::success();

  std::vector<Tensor> branchData;
  std::vector<Tensor> branchAnchors;
  std::vector<std::int64_t> positionOffset;
  long positions = 0;
  for (std::size_t i = 0; i < fins.size(); ++i) {
    // A branch with an empty grid adds no positions, while the others still take their class
    // offset by their own index.
    const long branchPositions = fins[i].shape[2] * fins[i].shape[3];
    if (branchPositions == 0)
      continue;
    branchData.push_back(positionsLast(fins[i]));
    branchAnchors.push_back(positionsLast(anchors[i]));
    // Stores the offset once per position, so a class id needs no search for its branch. Offsets 0
    // and 80 for branches of 6 and 2 positions give six 0s and two 80s; class index 3 at position
    // 7 is then 83.
    positionOffset.insert(positionOffset.end(), static_cast<std::size_t>(branchPositions), clsOffsets[i]);
    positions += branchPositions;
  }

  Tensor boxes = createF32Tensor({batch, positions, 4});
  Tensor data = createF32Tensor({batch, positions, channels});
  if (positions > 0) {
    // Axis -2 is the position axis. Data, anchors and positionOffset must follow the same branch
    // order, or boxes would pair with the wrong anchors and classes.
    if (native::Concat(data, branchData, -2).failed())
      return LogicalResult::failure("Concat data from different branches failed");
    Tensor anchorBoxes = createF32Tensor({batch, positions, 4});
    if (native::Concat(anchorBoxes, branchAnchors, -2).failed())
      return LogicalResult::failure("Concat anchor from different branches failed");
    const float *values = data.getData<float>().data();
    const float *anchorValues = anchorBoxes.getData<float>().data();
    float *boxValues = boxes.getMutableData<float>().data();
    // One flat index covers the batch: position p of item s is s * positions + p.
    for (long np = 0; np < batch * positions; ++np) {
      const std::array<float, 4> box = decodeFloatBox(anchorValues + 4 * np, values + channels * np);
      std::copy(box.begin(), box.end(), boxValues + 4 * np);
    }
  }

  // Taking more positions than there are would select past the list.
  const std::size_t selected = static_cast<std::size_t>(std::min<std::uint64_t>(topK, positions));
  // Shared by the items: each one overwrites every position before its ranking reads them.
  std::vector<float> positionScore(static_cast<std::size_t>(positions));
  std::vector<std::int64_t> positionClass(static_cast<std::size_t>(positions));
  for (long s = 0; s < batch; ++s) {
    const float *item = positions > 0 ? data.getData<float>().data() + s * positions * channels : nullptr;
    for (long p = 0; p < positions; ++p) {
      // The first four channels are the box deltas; class scores start behind them.
      const float *scores = item + p * channels + 4;
      float best = scores[0];
      long bestIdx = 0;
      // The strict comparison leaves the lowest class index among equal best scores.
      for (long j = 1; j < classes; ++j)
        if (scores[j] > best) {
          best = scores[j];
          bestIdx = j;
        }
      positionScore[static_cast<std::size_t>(p)] = best;
      positionClass[static_cast<std::size_t>(p)] = positionOffset[static_cast<std::size_t>(p)] + bestIdx;
    }

    std::vector<std::int64_t> order(static_cast<std::size_t>(positions));
    std::iota(order.begin(), order.end(), std::int64_t{0});
    const auto higher = [&positionScore](std::int64_t a, std::int64_t b) {
      return positionScore[static_cast<std::size_t>(a)] > positionScore[static_cast<std::size_t>(b)];
    };
    // Moves the highest selected scores to the front in no particular order, so only those need
    // sorting. Among scores equal at the cut, which positions stay is unspecified. When selected
    // equals the list length this changes nothing.
    std::nth_element(order.begin(), order.begin() + static_cast<long>(selected), order.end(), higher);
    order.resize(selected);
    // Ties keep the order the selection left, which need not be the order of positions.
    std::stable_sort(order.begin(), order.end(), higher);
    // In descending order, the first score below the threshold starts the tail to remove; a score
    // equal to it stays.
    const auto belowThreshold = std::find_if(order.begin(), order.end(), [&](std::int64_t p) {
      return positionScore[static_cast<std::size_t>(p)] < scoreThreshold;
    });
    order.erase(belowThreshold, order.end());

    // Rows of this view are numbered by position within the item, as the entries of order are.
    const Tensor itemBoxes = boxes.getSubTensor(s);
    std::vector<std::int64_t> kept = order.empty() ? std::vector<std::int64_t>{}
                                                   : suppressFloatBoxes(itemBoxes, order, iouThreshold);
    // The limit counts boxes that survived suppression, best first; 0 keeps none.
    if (keepTopK < kept.size())
      kept.resize(static_cast<std::size_t>(keepTopK));

    const long count = static_cast<long>(kept.size());
    // An item without boxes still gets a [0, 4] tensor and empty lists, so entry s of each output
    // belongs to the same item.
    Tensor rows = allocateContiguousTensor({count, 4}, fins[0].type);
    std::vector<float> scores;
    std::vector<std::int64_t> classIds;
    if (count > 0) {
      const float *source = itemBoxes.getData<float>().data();
      float *target = rows.getMutableData<float>().data();
      for (long j = 0; j < count; ++j)
        std::copy_n(source + 4 * kept[static_cast<std::size_t>(j)], 4, target + 4 * j);
    }
    // Follows the order of the rows copied above: row j, score j and class j describe one box.
    for (std::int64_t p : kept) {
      scores.push_back(positionScore[static_cast<std::size_t>(p)]);
      classIds.push_back(positionClass[static_cast<std::size_t>(p)]);
    }
    outBoxes.push_back(std::move(rows));
    outScores.push_back(std::move(scores));
    outClasses.push_back(std::move(classIds));
  }
  return LogicalResult::success();
}

} // namespace kxtl::korvane
