// RoiAlign: si8 patches pooled per box from the pyramid level that the
// box's area selects, by fixed-point bilinear sampling of the cell's
// top-left corner. The fixed-arity forms build the list and forward.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "features_common.h"
#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/korvane/features.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"

namespace kxtl::korvane {

using features::requireAllStorage;
using native::OperandData;

namespace {

// Strides above 1024 would overflow the 32-bit products of the sampling.
constexpr long largestStride = 1024;
// Positions carry up to 14 fractional bits in 32-bit integers.
constexpr long largestExtent = (1L << 17) - 1;

// The corners are those left after clipping, still in quarter pixels of the input image. The level
// counts from 0 and indexes both the maps and their shifts, so 0 stands for features[1].
struct RoiLevelBox {
  long level;
  std::int32_t x1, y1, x2, y2;
};

// Sums and products of the fixed-point arithmetic wrap modulo 2^32.
std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
  // Signed overflow is undefined in C++, so the sum is formed in unsigned arithmetic and converted
  // back.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrapSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t wrapMul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Rounded half away from zero, NaN as 0, saturated to the int32 range.
std::int32_t roundToInt32(double value) {
  // NaN has to go first: both range comparisons below are false for it, and converting it to an
  // integer is undefined.
  if (std::isnan(value))
    return 0;
  const double rounded = std::round(value);
  // The limits are compared in double before the cast, because casting a value outside the int32
  // range is undefined too.
  if (rounded <= static_cast<double>(INT32_MIN))
    return INT32_MIN;
  if (rounded >= static_cast<double>(INT32_MAX))
    return INT32_MAX;
  return static_cast<std::int32_t>(rounded);
}

// value & (value - 1) clears the lowest set bit: 8 & 7 is 0, but 12 & 11 is 8. The test for a
// positive value comes first because 0 would otherwise pass.
bool isPowerOfTwo(long value) { return value > 0 && (value & (value - 1)) == 0; }

// Reads the first four entries of a row, so the last two of a six-wide row play no part. An empty
// result means the box has no area, and the caller then writes zeros instead of sampling.
std::optional<RoiLevelBox> AssignRoiLevel(const std::int16_t *row, const std::vector<double> &boxClipRatio,
                                          long canonicalBoxSize, double levelOffset, long levels) {
  // Widening from 16 to 32 bits keeps the differences below from overflowing; they reach at most
  // 65535.
  std::int32_t x1 = row[0], y1 = row[1], x2 = row[2], y2 = row[3];
  // Emptiness is judged on the corners as given, before any clipping.
  if (x2 - x1 <= 0 || y2 - y1 <= 0)
    return std::nullopt;
  std::int32_t w = x2 - x1, h = y2 - y1;
  if (!boxClipRatio.empty()) {
    // The ratios cut the left, top, right and bottom sides in that order, each as a share of the
    // unclipped width or height. With x1 = 100, x2 = 500 and ratios 0.1 and 0.2 for left and
    // right, the corners become 140 and 420.
    const double cw0 = w * boxClipRatio[0], ch1 = h * boxClipRatio[1];
    const double cw2 = w * boxClipRatio[2], ch3 = h * boxClipRatio[3];
    x1 = roundToInt32(cw0 + x1);
    y1 = roundToInt32(ch1 + y1);
    x2 = roundToInt32(x2 - cw2);
    y2 = roundToInt32(y2 - ch3);
    // The rounded corners may sit at the ends of the int32 range, so their difference is taken
    // with wrapping. The new size also decides the level below.
    w = wrapSub(x2, x1);
    h = wrapSub(y2, y1);
  }
  long level = 0;
  // With a single map there is nothing to choose, and the logarithm is skipped.
  if (levels > 1) {
    // A quarter converts to whole pixels and the 1 counts the end pixel: w = 892 gives a side of
    // 224.
    const double sideW = w * 0.25 + 1;
    const double sideH = h * 0.25 + 1;
    const double area = sideW * sideH;
    // A box whose mean side equals canonicalBoxSize adds log2(1) = 0 and lands on levelOffset
    // itself. Doubling the side moves it one level up, halving it one level down.
    const double v = levelOffset + std::log2(std::sqrt(area) / static_cast<double>(canonicalBoxSize));
    // Saturating: NaN and values below 0 take level 0, large ones the top level.
    if (!(v >= 0))
      level = 0;
    else if (v >= static_cast<double>(levels - 1))
      level = levels - 1;
    else
      level = static_cast<long>(std::floor(v));
  }
  return RoiLevelBox{level, x1, y1, x2, y2};
}

// Takes one sample per output cell, with no averaging inside the cell. Both patch and map are
// indexed flat as height, width, channel, so they must be dense. Positions are integers with s
// fractional bits, counted in pixels of the level.
void RoiAlignBilinear(std::int8_t *patch, long outH, long outW, long outC, const std::int8_t *map, long mapH,
                      long mapW, long mapC, const RoiLevelBox &box, long levelShift) {
  // Besides saving work, this keeps the step divisions below from dividing by zero.
  if (outH == 0 || outW == 0)
    return;
  // Two bits for the quarter pixels plus the stride's shift let box corners be used unconverted.
  // At stride 16, s is 6 and t is 64, so a corner of 100 (25 image pixels) reads as 100 / 64 =
  // 1.5625 level pixels.
  const int s = static_cast<int>(levelShift) + 2;
  const std::int32_t t = 1 << s;
  // Adding t widens the box by one pixel of the level.
  const std::uint32_t binW = static_cast<std::uint32_t>(wrapAdd(wrapSub(box.x2, box.x1), t)) << s;
  const std::uint32_t binH = static_cast<std::uint32_t>(wrapAdd(wrapSub(box.y2, box.y1), t)) << s;
  // Numerator and divisor both carry the factor 2^s, so the step keeps s fractional bits and is
  // rounded down. A width of 892 at stride 16 over 7 cells gives (892 + 64) / 7 = 136, or 2.125
  // level pixels.
  const std::int32_t stepW = static_cast<std::int32_t>(binW / (static_cast<std::uint32_t>(outW) << s));
  const std::int32_t stepH = static_cast<std::int32_t>(binH / (static_cast<std::uint32_t>(outH) << s));
  // Half a unit at 2s fractional bits, so that the final shift rounds to nearest instead of down.
  // For s = 6 it is 2048 against a shift of 12.
  const std::int32_t rounding = 1 << (2 * s - 1);
  // The position of the last pixel, beyond which no sample may lie.
  const std::int32_t maxX = static_cast<std::int32_t>(mapW - 1) << s;
  const std::int32_t maxY = static_cast<std::int32_t>(mapH - 1) << s;
  // A negative index arises only for a map one pixel high or wide. Its weight is then 0, so the 0
  // returned has no effect on the result, but the test keeps the read inside the map.
  auto tap = [&](long y, long x, long k) -> std::int32_t {
    return y < 0 || x < 0 ? 0 : map[(y * mapW + x) * mapC + k];
  };
  for (long i = 0; i < outH; ++i) {
    // The sample is at the cell's start, with no half-cell shift. For y1 = 100 and a step of 136,
    // row 1 is at 236; with s = 6 that is pixel 3, fy = 44 and wy0 = 20.
    std::int32_t y = wrapAdd(box.y1, wrapMul(static_cast<std::int32_t>(i), stepH));
    // Samples outside the map are moved to its border pixels.
    y = std::max(std::min(y, maxY), 0);
    // Stopping at mapH - 2 keeps y0 + 1 inside the map. On the last row fy becomes t and wy0
    // becomes 0, so that row alone counts. For mapH = 1, y0 is -1 and row 0 takes the full weight.
    const long y0 = std::min<long>(y >> s, mapH - 2);
    const std::int32_t fy = y - static_cast<std::int32_t>(y0 * t);
    const std::int32_t wy0 = t - fy;
    for (long j = 0; j < outW; ++j) {
      std::int32_t x = wrapAdd(box.x1, wrapMul(static_cast<std::int32_t>(j), stepW));
      x = std::max(std::min(x, maxX), 0);
      // The same rule for columns: at the right border the neighbour x0 + 1 carries the whole
      // weight.
      const long x0 = std::min<long>(x >> s, mapW - 2);
      const std::int32_t fx = x - static_cast<std::int32_t>(x0 * t);
      const std::int32_t wx0 = t - fx;
      for (long k = 0; k < outC; ++k) {
        // The horizontal blends have s fractional bits, and the vertical blend after them has 2s.
        // At the largest stride s is 12, so the biggest magnitude is 128 * 2^24 = 2^31, which just
        // fits as a negative number; one more bit in s would not.
        const std::int32_t top = wrapAdd(wrapMul(tap(y0, x0, k), wx0), wrapMul(tap(y0, x0 + 1, k), fx));
        const std::int32_t bottom = wrapAdd(wrapMul(tap(y0 + 1, x0, k), wx0), wrapMul(tap(y0 + 1, x0 + 1, k), fx));
        const std::int32_t acc = wrapAdd(wrapAdd(rounding, wrapMul(top, wy0)), wrapMul(bottom, fy));
        // Adding half and shifting down sends ties upward: 1.5 becomes 2 and -1.5 becomes -1.
        const std::int32_t value = acc >> (2 * s);
        // The weights of each direction are non-negative and sum to t, so a blend of si8 values
        // stays in the si8 range. This guards that property should the arithmetic above change.
        if (value < -128 || value > 127)
          trap("roi align numeric overflow");
        patch[(i * outW + j) * outC + k] = static_cast<std::int8_t>(value);
      }
    }
  }
}

// Fills the elements as one flat run, which relies on the patch being a dense part of the output.
void FillZero(const Tensor &tensor) {
  auto data = tensor.getMutableData<std::int8_t>();
  std::fill(data.begin(), data.end(), std::int8_t{0});
}

// The core behind the entry: out, the levels and the RoI tensor are checked
// and dense where it reads them.
LogicalResult RoiAlignQuantized(Tensor &out, const std::vector<Tensor> &levels, const Tensor &rois,
                                const std::vector<long> &featureStrides, long canonicalBoxSize, long canonicalLevel,
                                const std::vector<double> &boxClipRatio) {
  // The logarithm is exact because the strides were checked to be powers of two: 16 gives 4. The
  // first shift also enters levelOffset, so with canonicalLevel 4 and a first stride of 4 the
  // offset is 4 - 2 = 2.
  std::vector<long> levelShift;
  for (long stride : featureStrides)
    levelShift.push_back(static_cast<long>(std::log2(static_cast<double>(stride))));
  // In double: a canonicalLevel near the range of long must not overflow.
  const double levelOffset = static_cast<double>(canonicalLevel) - static_cast<double>(levelShift[0]);
  const long count = static_cast<long>(levels.size());
  // Dropping the last dimension, which holds the coordinates, leaves {boxes} or {batch, boxes}.
  const std::vector<long> boxShape(rois.shape, rois.shape + rois.rank - 1);
  const std::vector<long> strides = getStrides(boxShape, 1);
  const long boxes = image::outerCount(boxShape);
  const long outH = out.shape[out.rank - 3], outW = out.shape[out.rank - 2], outC = out.shape[out.rank - 1];
  for (long index = 0; index < boxes; ++index) {
    const std::vector<long> at = getCoord(index, boxShape, strides);
    // Unlike the maps and the output, the RoI tensor arrives without having been made dense, so
    // each row is made so before its entries are read by pointer.
    const Tensor row = toContiguous(rois.getSubTensor(at));
    if (row.rank != 1)
      trap("one roi should be 1 dimension");
    // The same coordinate selects the box and its patch, since the output begins with the RoI
    // tensor's leading dimensions.
    const Tensor patch = out.getSubTensor(at);
    const std::optional<RoiLevelBox> box = AssignRoiLevel(row.getData<std::int16_t>().data(), boxClipRatio,
                                                          canonicalBoxSize, levelOffset, count);
    // A box without area is not an error: its patch is zeroed and the remaining boxes go on.
    if (!box) {
      FillZero(patch);
      continue;
    }
    const Tensor &level = levels[static_cast<std::size_t>(box->level)];
    // Leaving out the box index gives the batch's map for rank-3 RoIs, and the whole map for rank
    // 2, where no batch exists.
    const Tensor map = level.getSubTensor(ude::ArrayRef<long>(at.data(), at.size() - 1));
    RoiAlignBilinear(patch.getMutableData<std::int8_t>().data(), outH, outW, outC,
                     map.getData<std::int8_t>().data(), map.shape[0], map.shape[1], map.shape[2], *box,
                     levelShift[static_cast<std::size_t>(box->level)]);
  }
  return LogicalResult::success();
}

constexpr const char *tooFewTensors = "The input list should hold rois and at least one feature, but got {} tensors.";

// The checks of the config and the entry share, before the output shape.
LogicalResult checkListShapes(const std::vector<Tensor> &features) {
  // This has to be the first test, since the references below need two tensors.
  if (features.size() < 2)
    return LogicalResult::failure(fmt::format(tooFewTensors, features.size()));
  const Tensor &rois = features[0];
  const Tensor &first = features[1];
  if (rois.rank != 2 && rois.rank != 3)
    return LogicalResult::failure(fmt::format("The rank of input rois only support 2 and 3, but got {}.", rois.rank));
  // A feature has one dimension more than the RoI tensor: {boxes, 4} goes with height, width,
  // channel, and {batch, boxes, 4} with the same after a batch.
  if (first.rank != rois.rank + 1)
    return LogicalResult::failure(
        fmt::format("The rank of input rois is {}, expect input feature rank is {}, but got {}.", rois.rank,
                    rois.rank + 1, first.rank));
  const long boxWidth = rois.shape[rois.rank - 1];
  if (boxWidth != 4 && boxWidth != 6)
    return LogicalResult::failure(fmt::format("Roi c channel only support 4 or 6, but got {}.", boxWidth));
  return LogicalResult::success();
}

// Relies on checkListShapes having passed, which guarantees that features[1] exists and fits the
// RoI rank.
LogicalResult checkRestRanksAndBatch(const std::vector<Tensor> &features) {
  const Tensor &rois = features[0];
  // Starts at 2 because the first feature was already measured against the RoI tensor.
  for (std::size_t i = 2; i < features.size(); ++i)
    if (features[i].rank != features[1].rank)
      return LogicalResult::failure(
          fmt::format("The rank of the rest input features must be the same to the first feature rank {}, but got {}",
                      features[1].rank, features[i].rank));
  // Only rank-3 RoIs carry a batch. The index in the message counts the RoI tensor as 0, so 1 is
  // the first level.
  if (rois.rank == 3)
    for (std::size_t i = 1; i < features.size(); ++i)
      if (features[i].shape[0] != rois.shape[0])
        return LogicalResult::failure(
            fmt::format("Input batch must be the same, roi batch is {}, but got input feature[{}] batch {}",
                        rois.shape[0], i, features[i].shape[0]));
  return LogicalResult::success();
}

const char *const strideCount =
    "The number of feature strides in the input should be consistent with the number of feature inputs.";

// The sampling expresses a stride as a bit shift, and a stride such as 12 has no whole shift.
LogicalResult checkStrideValues(const std::vector<long> &featureStrides) {
  for (long stride : featureStrides)
    if (!isPowerOfTwo(stride))
      return LogicalResult::failure(
          fmt::format("All elements in featureStrides must be positive powers of two, but it is {}", stride));
  return LogicalResult::success();
}

// RoIs {2, 100, 4} with a first feature {2, 64, 64, 256} and a 7 by 7 patch give {2, 100, 7, 7,
// 256}; without a batch the result starts at 100.
std::vector<long> outputShape(const std::vector<Tensor> &features, long outH, long outW) {
  const Tensor &rois = features[0];
  const Tensor &first = features[1];
  std::vector<long> shape;
  if (first.rank == 4)
    shape.push_back(first.shape[0]);
  shape.insert(shape.end(), {rois.shape[rois.rank - 2], outH, outW, first.shape[first.rank - 1]});
  return shape;
}

// The kernel's checks before it reads a box, in its order; unchecked (its
// config), the storage is not asked for.
LogicalResult checkRoiAlign(const Tensor &fout, const std::vector<Tensor> &features,
                            const std::vector<long> &featureStrides, long samplingRatio,
                            const std::string &interpolateMode, long canonicalBoxSize,
                            const std::vector<double> &boxClipRatio, OperandData data) {
  // The order of the tests decides which message a call with several faults gets.
  if (samplingRatio != 1)
    return LogicalResult::failure("Currently, sampling ration should be set 1");
  if (interpolateMode != "bilinear")
    return LogicalResult::failure("Currently, interpolate mode should be set bilinear");
  // Types still marked invalid are let through here; an invalid output type is refused further
  // down.
  for (std::size_t i = 1; i < features.size(); ++i)
    if (fout.type != ElementType::invalid && features[i].type != ElementType::invalid &&
        fout.type != features[i].type)
      return LogicalResult::failure("For RoiAlign, the type of feature should consistent with the type of output");
  // What the core reads, checked before it runs.
  if (LogicalResult checked = checkListShapes(features); checked.failed())
    return checked;
  if (LogicalResult checked = checkRestRanksAndBatch(features); checked.failed())
    return checked;
  // Level i takes its shift from featureStrides[i], so the counts must match once the RoI tensor
  // is left out.
  if (featureStrides.size() + 1 != features.size())
    return LogicalResult::failure(strideCount);
  if (LogicalResult checked = checkStrideValues(featureStrides); checked.failed())
    return checked;
  for (long stride : featureStrides)
    if (stride > largestStride)
      return LogicalResult::failure(
          fmt::format("featureStrides above {} are not supported, but it is {}", largestStride, stride));
  // The size is a divisor inside the logarithm that picks the level.
  if (canonicalBoxSize <= 0)
    return LogicalResult::failure(fmt::format("canonicalBoxSize must be positive, but it is {}", canonicalBoxSize));
  // AssignRoiLevel reads entries 0 to 3 whenever the list is not empty.
  if (!boxClipRatio.empty() && boxClipRatio.size() != 4)
    return LogicalResult::failure(
        fmt::format("boxClipRatio should be empty or of size 4, but got {}.", boxClipRatio.size()));
  const Tensor &rois = features[0];
  // The sampling runs over the output's channel count whichever level a box picks, so every level
  // has to have the same number.
  const long channels = features[1].shape[features[1].rank - 1];
  for (std::size_t i = 2; i < features.size(); ++i)
    if (features[i].shape[features[i].rank - 1] != channels)
      return LogicalResult::failure(
          fmt::format("The channels of input feature[{}] must be the same to the first feature {}, but got {}", i,
                      channels, features[i].shape[features[i].rank - 1]));
  // The patch height and width are taken from fout itself, which leaves them free in the
  // comparison. The zeros for low ranks only keep the indexing valid until the rank test refuses
  // them.
  const std::vector<long> expected = outputShape(features, fout.rank >= 3 ? fout.shape[fout.rank - 3] : 0,
                                                 fout.rank >= 2 ? fout.shape[fout.rank - 2] : 0);
  // The rank test must come first, as the comparisons after it index fout.shape from the end.
  if (fout.rank != static_cast<std::int64_t>(expected.size()) ||
      !std::equal(expected.begin(), expected.end() - 3, fout.shape) || fout.shape[fout.rank - 1] != channels)
    return LogicalResult::failure(fmt::format("RoiAlign fout shape should be {}, but got {}", formatDims(expected),
                                              formatDims(fout.getShape())));
  // Zero is allowed here, unlike for the maps below, because an empty patch returns before
  // sampling.
  for (const long extent : {fout.shape[fout.rank - 3], fout.shape[fout.rank - 2]})
    if (extent < 0 || extent > largestExtent)
      return LogicalResult::failure(fmt::format("RoiAlign output extents must be in [0, {}], but got {}",
                                                largestExtent, extent));
  // A map needs at least one pixel, since samples are moved onto its border.
  for (std::size_t i = 1; i < features.size(); ++i)
    for (const long extent : {features[i].shape[features[i].rank - 3], features[i].shape[features[i].rank - 2]})
      if (extent < 1 || extent > largestExtent)
        return LogicalResult::failure(fmt::format(
            "The height and width of input feature[{}] must be in [1, {}], but got {}", i, largestExtent, extent));
  // Output types with a computation: si8 (with si16 boxes); float kinds fail in the core.
  if (fout.type == ElementType::invalid || getElementKind(fout.type) == ElementKind::floating ||
      isOpaqueType(fout.type))
    return LogicalResult::failure("Compute quantized roi align error");
  if (fout.type != ElementType::si8)
    return image::unknownElementType(fout.type);
  if (rois.type != ElementType::si16)
    return image::unknownElementType(rois.type);
  for (std::size_t i = 0; i < features.size(); ++i)
    if (features[i].type != ElementType::si8 && i > 0)
      return image::unknownElementType(features[i].type);
  // The config stops here: it decides shape and type from tensors that need not hold data yet.
  if (data == OperandData::unchecked)
    return LogicalResult::success();
  if (LogicalResult stored = requireAllStorage({{&fout, "fout"}, {&rois, "rois"}}); stored.failed())
    return stored;
  for (std::size_t i = 1; i < features.size(); ++i)
    if (LogicalResult stored = image::requireStorage(features[i], "feature"); stored.failed())
      return stored;
  return LogicalResult::success();
}

} // namespace

// Works on copies and assigns fout only at the end, so a refused call leaves it as it was.
LogicalResult RoiAlignConfig(Tensor &fout, const std::vector<Tensor> &features, const std::vector<long> &shape,
                             const std::vector<long> &featureStrides, long samplingRatio,
                             const std::string &interpolateMode, long canonicalBoxSize, long canonicalLevel,
                             const std::vector<double> &boxClipRatio) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, features}}); refused.failed())
    return refused;
  (void)canonicalLevel;
  if (LogicalResult checked = checkListShapes(features); checked.failed())
    return checked;
  // Must precede the use of shape[0] and shape[1] for the output.
  if (shape.size() != 2)
    return LogicalResult::failure(fmt::format("Attribute shape should be size of 2, but got {}.", shape.size()));
  if (LogicalResult checked = checkRestRanksAndBatch(features); checked.failed())
    return checked;
  if (featureStrides.size() + 1 != features.size())
    return LogicalResult::failure(strideCount);
  if (samplingRatio != 1)
    return LogicalResult::failure(fmt::format("sampling ration should be equal with 1, but it is {}", samplingRatio));
  if (interpolateMode != "bilinear")
    return LogicalResult::failure(
        fmt::format("interpolate mode should be equal with bilinear, but got {}", interpolateMode));
  const std::vector<long> result = outputShape(features, shape[0], shape[1]);
  // Exactly one dynamic dimension is required of the RoI tensor, so a list that is not static is
  // also refused when its RoI tensor has none.
  if (!allStaticShapes(features)) {
    const Tensor &rois = features[0];
    const std::vector<long> dynamic = getDynamicDims(rois);
    if (dynamic.size() != 1)
      return LogicalResult::failure(fmt::format(
          "RoiAlign only support one dynamic axis for box num, roi has {} dynamic dims.", dynamic.size()));
    if (dynamic[0] != rois.rank - 2)
      return LogicalResult::failure(
          fmt::format("RoiAlign dynamic dim must be 0 when roi rank is 2, must be 1 when roi rank is 3, given roi "
                      "rank is {}, dynamic dim is {}.",
                      rois.rank, dynamic[0]));
  }
  if (LogicalResult checked = checkStrideValues(featureStrides); checked.failed())
    return checked;
  // The copy keeps fout's other fields; only rank, shape and type are replaced.
  Tensor sized = fout;
  sized.rank = static_cast<std::int64_t>(result.size());
  std::copy(result.begin(), result.end(), sized.shape);
  // The first feature sets the output type, and checkRoiAlign then compares the other levels with
  // it.
  sized.type = features[1].type;
  // The kernel's checks on the output so sized, at the box count's bound.
  std::vector<Tensor> rooms;
  for (const Tensor &feature : features)
    rooms.push_back(roomView(feature));
  if (LogicalResult checked = checkRoiAlign(roomView(sized), rooms, featureStrides, samplingRatio, interpolateMode,
                                            canonicalBoxSize, boxClipRatio, OperandData::unchecked);
      checked.failed())
    return checked;
  fout = sized;
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult roiAlignApart(Tensor &, const std::vector<Tensor> &, const std::vector<long> &,
                                   const std::vector<long> &, long, const std::string &, long, long,
                                   const std::vector<double> &);

LogicalResult RoiAlign(Tensor &fout, const std::vector<Tensor> &features, const std::vector<long> &shape,
                       const std::vector<long> &featureStrides, long samplingRatio, const std::string &interpolateMode,
                       long canonicalBoxSize, long canonicalLevel, const std::vector<double> &boxClipRatio) {
  return callBesideOutputs<InputReading::elements>(&roiAlignApart, fout, features, shape, featureStrides, samplingRatio,
                                                   interpolateMode, canonicalBoxSize, canonicalLevel, boxClipRatio);
}

// The shape attribute is not used here: the patch size is read from fout, which the config sized
// from it.
static LogicalResult roiAlignApart(Tensor &fout, const std::vector<Tensor> &features, const std::vector<long> &shape,
                                   const std::vector<long> &featureStrides, long samplingRatio,
                                   const std::string &interpolateMode, long canonicalBoxSize, long canonicalLevel,
                                   const std::vector<double> &boxClipRatio) {
  (void)shape;
  if (LogicalResult checked = checkRoiAlign(fout, features, featureStrides, samplingRatio, interpolateMode,
                                            canonicalBoxSize, boxClipRatio, OperandData::checked);
      checked.failed())
    return checked;
  const Tensor &rois = features[0];
  std::vector<Tensor> levels;
  // The levels are made dense once, ahead of the box loop, because many boxes may sample the same
  // map.
  for (std::size_t i = 1; i < features.size(); ++i)
    levels.push_back(toContiguous(features[i]));
  // The core writes patches by flat index, so it works on a dense output, and the result is
  // carried back to fout afterwards if that was a separate copy.
  Tensor out = toContiguous(fout);
  if (LogicalResult computed = RoiAlignQuantized(out, levels, rois, featureStrides, canonicalBoxSize, canonicalLevel,
                                                 boxClipRatio);
      computed.failed())
    return LogicalResult::failure("Compute quantized roi align error");
  fillIfNotSameView(fout, out);
  return LogicalResult::success();
}

// The names and their order must match KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES, whose parameters this
// passes on; a new attribute has to be added to both.
#define KXTL_ROI_ALIGN_FORWARD shape, featureStrides, samplingRatio, interpolateMode, canonicalBoxSize, canonicalLevel, boxClipRatio

// The RoI tensor has to lead the list. With one level, featureStrides must hold one entry, and the
// box area has no influence on the map used.
LogicalResult RoiAlign1Config(Tensor &fout, const Tensor &rois, const Tensor &f0, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return RoiAlignConfig(fout, {rois, f0}, KXTL_ROI_ALIGN_FORWARD);
}
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult roiAlign1Apart(Tensor &, const Tensor &, const Tensor &, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);

LogicalResult RoiAlign1(Tensor &fout, const Tensor &rois, const Tensor &f0, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return callBesideOutputs<InputReading::elements>(&roiAlign1Apart, fout, rois, f0, shape, featureStrides,
                                                   samplingRatio, interpolateMode, canonicalBoxSize, canonicalLevel,
                                                   boxClipRatio);
}

// Goes through the public list form, so all checks and messages are the same as for a direct call
// with a list.
static LogicalResult roiAlign1Apart(Tensor &fout, const Tensor &rois, const Tensor &f0,
                                    KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return RoiAlign(fout, {rois, f0}, KXTL_ROI_ALIGN_FORWARD);
}
// With two levels, a computed level of 1 or more takes f1, and everything else takes f0.
LogicalResult RoiAlign2Config(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1,
                              KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return RoiAlignConfig(fout, {rois, f0, f1}, KXTL_ROI_ALIGN_FORWARD);
}
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult roiAlign2Apart(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                    KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);

LogicalResult RoiAlign2(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1,
                        KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return callBesideOutputs<InputReading::elements>(&roiAlign2Apart, fout, rois, f0, f1, shape, featureStrides,
                                                   samplingRatio, interpolateMode, canonicalBoxSize, canonicalLevel,
                                                   boxClipRatio);
}

static LogicalResult roiAlign2Apart(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1,
                                    KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return RoiAlign(fout, {rois, f0, f1}, KXTL_ROI_ALIGN_FORWARD);
}
// For strides 8, 16 and 32 and canonicalLevel 4 the offset is 4 - 3 = 1, so a box of canonical
// size samples f1.
LogicalResult RoiAlign3Config(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                              KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return RoiAlignConfig(fout, {rois, f0, f1, f2}, KXTL_ROI_ALIGN_FORWARD);
}
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult roiAlign3Apart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                    KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);

LogicalResult RoiAlign3(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                        KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return callBesideOutputs<InputReading::elements>(&roiAlign3Apart, fout, rois, f0, f1, f2, shape, featureStrides,
                                                   samplingRatio, interpolateMode, canonicalBoxSize, canonicalLevel,
                                                   boxClipRatio);
}

static LogicalResult roiAlign3Apart(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1,
                                    const Tensor &f2, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return RoiAlign(fout, {rois, f0, f1, f2}, KXTL_ROI_ALIGN_FORWARD);
}
// For strides 4 to 32 and canonicalLevel 4 the offset is 2: a box of canonical size samples f2,
// and one with half that side samples f1.
LogicalResult RoiAlign4Config(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                              const Tensor &f3, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return RoiAlignConfig(fout, {rois, f0, f1, f2, f3}, KXTL_ROI_ALIGN_FORWARD);
}
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult roiAlign4Apart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                    const Tensor &, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);

LogicalResult RoiAlign4(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                        const Tensor &f3, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return callBesideOutputs<InputReading::elements>(&roiAlign4Apart, fout, rois, f0, f1, f2, f3, shape, featureStrides,
                                                   samplingRatio, interpolateMode, canonicalBoxSize, canonicalLevel,
                                                   boxClipRatio);
}

static LogicalResult roiAlign4Apart(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1,
                                    const Tensor &f2, const Tensor &f3, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return RoiAlign(fout, {rois, f0, f1, f2, f3}, KXTL_ROI_ALIGN_FORWARD);
}
// For strides 4 to 64 and canonicalLevel 4, a box four times the canonical side reaches 2 + 2 = 4
// and samples f4. Larger boxes stay on f4 as well.
LogicalResult RoiAlign5Config(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                              const Tensor &f3, const Tensor &f4, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return RoiAlignConfig(fout, {rois, f0, f1, f2, f3, f4}, KXTL_ROI_ALIGN_FORWARD);
}
// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult roiAlign5Apart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                    const Tensor &, const Tensor &, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);

LogicalResult RoiAlign5(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                        const Tensor &f3, const Tensor &f4, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return callBesideOutputs<InputReading::elements>(&roiAlign5Apart, fout, rois, f0, f1, f2, f3, f4, shape,
                                                   featureStrides, samplingRatio, interpolateMode, canonicalBoxSize,
                                                   canonicalLevel, boxClipRatio);
}

// The position in the list is what ties a map to its stride, so f0 to f4 must be kept in the order
// of featureStrides.
static LogicalResult roiAlign5Apart(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1,
                                    const Tensor &f2, const Tensor &f3, const Tensor &f4,
                                    KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES) {
  return RoiAlign(fout, {rois, f0, f1, f2, f3, f4}, KXTL_ROI_ALIGN_FORWARD);
}

#undef KXTL_ROI_ALIGN_FORWARD

} // namespace kxtl::korvane
