/*
 * Works out the shape and element type of the output of grid sampling, resize, region resize and
 * correlation operators from their inputs and attributes, without computing output data. The
 * public functions are thin wrappers over a shared helper per family, except correlation, which
 * does its own arithmetic. Control runs in a fixed order: ranks are refused first, then attributes
 * and extents are checked, then a scratch tensor gets the planned shape and goes through the
 * kernel's operand checks. Only when those pass is fout written, so a refused call leaves it as it
 * was. Height, width and channels are the last three axes throughout, and no state is kept between
 * calls.
 */
#include <climits>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "config/sequence_sampling_config.h"
#include "grid/sample_checks.h"
#include "resize/nhwc_frame.h"
#include "resize/roi_body.h"
#include "kxtl/element_count.h"
#include "kxtl/negative_extent.h"
#include "linear/operand_checks.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/rank_check.h"

namespace kxtl::native {

namespace {

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

} // namespace

// The result takes height and width from the grid and everything else from fin: fin {1, 480, 640,
// 3} with grid {1, 100, 200, 2} gives {1, 100, 200, 3}.
LogicalResult sampleConfig(Tensor &fout, const Tensor &fin, const Tensor &grid, bool borderPadding) {
  // Runs before anything else because the code below uses rank to index shape.
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, grid}}); refused.failed())
    return refused;
  const long r = fin.rank;
  // Decides which message wins. A typed fin of rank 2 with a typed grid of rank 4 is reported as a
  // rank mismatch here, while rank 2 on both sides falls through to the r < 3 test.
  if (fin.type != ElementType::invalid) {
    if (r <= 0)
      return failure("invalid rank. Fin rank should be > 2");
    if (grid.type != ElementType::invalid && grid.rank > 0 && grid.rank != r)
      return failure("invalid rank. Fin and Grid should have same rank");
  }
  if (r < 3)
    return failure("invalid rank. Fin rank should be > 2");
  // The grid's channel, height, width and batch axes are read below: an
  // untyped or rank-0 grid of another rank has none of them.
  if (grid.rank != r)
    return failure("invalid rank. Fin and Grid should have same rank");
  // The grid's last axis holds one coordinate pair per output pixel, so its extent is 2 whatever
  // fin's channel count is.
  if (grid.shape[r - 1] != 2)
    return failure("invalid grid C value, should be 2");
  if (!isFloatType(fin.type))
    return failure("fin should be f16 or f32");
  // Covers the axes ahead of height, width and channels. At rank 3 there are none and the loop
  // does not run.
  for (long i = 0; i < r - 3; ++i)
    if (fin.shape[i] != grid.shape[i])
      return failure("warp batch need be same");
  std::vector<long> shape = fin.getShape().vec();
  shape[static_cast<std::size_t>(r - 3)] = grid.shape[r - 3];
  shape[static_cast<std::size_t>(r - 2)] = grid.shape[r - 2];
  // The kernel checks need an output to look at, so they get this scratch tensor instead of fout.
  Tensor sized;
  setOutput(sized, shape, fin.type);
  if (LogicalResult refused = grid::checkSampleOperands(sized, fin, grid, borderPadding, OperandData::unchecked);
      refused.failed())
    return refused;
  setOutput(fout, shape, fin.type);
  return LogicalResult::success();
}

// The two unnamed parameters do not affect the output shape, and neither does the interpolation
// mode, so the bilinear and nearest forms share one helper.
LogicalResult GridSample2dBilinearNHWCConfig(Tensor &fout, const Tensor &fin, const Tensor &grid, bool borderPadding,
                                             bool, double) {
  return sampleConfig(fout, fin, grid, borderPadding);
}
LogicalResult GridSample2dNearestNHWCConfig(Tensor &fout, const Tensor &fin, const Tensor &grid, bool borderPadding,
                                            bool, double) {
  return sampleConfig(fout, fin, grid, borderPadding);
}
LogicalResult Warp2dBilinearConfig(Tensor &fout, const Tensor &fin, const Tensor &grid, bool borderPadding, double) {
  return sampleConfig(fout, fin, grid, borderPadding);
}
LogicalResult Warp2dNearestConfig(Tensor &fout, const Tensor &fin, const Tensor &grid, bool borderPadding, double) {
  return sampleConfig(fout, fin, grid, borderPadding);
}

namespace {

// Tells whether an attribute was given: an empty list and a list of zeros both count as absent.
// NaN compares unequal to zero, so it counts as given.
bool anyNonZero(const std::vector<double> &values) {
  for (double value : values)
    if (value != 0.0)
      return true;
  return false;
}

bool anyNonZero(const std::vector<long> &values) {
  for (long value : values)
    if (value != 0)
      return true;
  return false;
}

} // namespace

// Takes the new height and width from either ratio or size; offset and step play no part in the
// shape and are only passed on to the kernel checks.
LogicalResult resize2dConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                             const std::vector<double> &step, bool clampToBorder, const std::vector<double> &ratio,
                             const std::vector<long> &size) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  const long r = fin.rank;
  if (r <= 2)
    return failure(fmt::format("fin rank should be larger than {}", 2));
  const bool withRatio = anyNonZero(ratio);
  // Equal flags mean both were given or neither was. A ratio of {2, 2} with a size of {0, 0} is
  // accepted as ratio alone.
  if (withRatio == anyNonZero(size))
    return failure("should provide one and only one of ratio and size attr");
  std::vector<long> shape = fin.getShape().vec();
  // Rank is at least 3 here, so this index is not negative. Width is the next axis, and the
  // leading axes and channels keep fin's extents.
  const std::size_t heightAxis = static_cast<std::size_t>(r - 3);
  if (withRatio) {
    // Both a height and a width ratio are read.
    if (ratio.size() < 2)
      return failure(fmt::format("ratio should hold 2 values, got {}", ratio.size()));
    for (std::size_t i = 0; i < 2; ++i) {
      const long extent = fin.shape[heightAxis + i];
      // Truncates toward zero: 5 * 0.5 = 2.5 becomes 2. Because fabs removes the sign, one upper
      // bound is enough before the cast to long. That bound is written as a negated less-than so
      // that NaN, for which every ordering test is false, is refused too.
      const double scaled = std::fabs(std::trunc(static_cast<double>(extent) * ratio[i]));
      // A NaN or a size beyond 64 bits has no integer to convert to.
      if (!(scaled < 9.2233720368547758e18))
        return failure(fmt::format("invalid resize output ({} * {}) on axis", extent, ratio[i]));
      const long result = static_cast<long>(scaled);
      // Reached when the product is below one, as with 3 * 0.25 = 0.75, which truncates to 0.
      if (result == 0)
        return failure(fmt::format("empty resize output ({} * {} = {} ) on axis", extent, ratio[i], result));
      shape[heightAxis + i] = result;
    }
  } else {
    if (size.size() < 2)
      return failure(fmt::format("size should hold 2 values, got {}", size.size()));
    for (std::size_t i = 0; i < 2; ++i) {
      // Still needed after anyNonZero, which lets {0, 5} through because one entry is non-zero.
      if (size[i] <= 0)
        return failure(fmt::format("size should be positive, but got {}", size[i]));
      shape[heightAxis + i] = size[i];
    }
  }
  Tensor sized;
  setOutput(sized, shape, fin.type);
  if (LogicalResult refused =
          resize::checkNhwcResize(sized, fin, offset, step, clampToBorder, OperandData::unchecked);
      refused.failed())
    return refused;
  setOutput(fout, shape, fin.type);
  return LogicalResult::success();
}

LogicalResult Resize2dBilinearNHWCConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                         const std::vector<double> &step, bool clampToBorder, double,
                                         const std::vector<double> &ratio, const std::vector<long> &size) {
  return resize2dConfig(fout, fin, offset, step, clampToBorder, ratio, size);
}
LogicalResult Resize2dNearestNHWCConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                        const std::vector<double> &step, bool clampToBorder, double,
                                        const std::vector<double> &ratio, const std::vector<long> &size) {
  return resize2dConfig(fout, fin, offset, step, clampToBorder, ratio, size);
}
LogicalResult Resize2dBicubicNHWCConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                        const std::vector<double> &step, bool clampToBorder, double, double,
                                        const std::vector<double> &ratio, const std::vector<long> &size) {
  return resize2dConfig(fout, fin, offset, step, clampToBorder, ratio, size);
}

namespace {

// The region outputs: y's shape with the last three extents the size's
// first and last entries and the channels, and the region count before them.
template <typename Check>
LogicalResult roiResize(Tensor &fout, const Tensor &y, const Tensor &roi, const std::vector<long> &size,
                        long channels, ElementType defaultType, Check &&kernelChecks) {
  // Guarantees that the r - 3 index below is valid.
  if (y.rank <= 2)
    return failure("invalid rank. Y rank should be greater than 2.");
  // Above rank 3 the region count is read from roi.shape[0], so roi needs that axis. A rank-3 y
  // has no axis for the count, and its roi rank is left to the kernel checks.
  if (y.rank != 3 && roi.rank != 2)
    return failure("invalid rank. roi rank should be equal to 2, when y rank greater than 3.");
  if (size.empty())
    return failure("size should hold the output height and width");
  std::vector<long> shape = y.getShape().vec();
  const std::size_t r = shape.size();
  // A size with one entry gives a square output, since front and back are then the same element.
  shape[r - 3] = size.front();
  shape[r - 2] = size.back();
  shape[r - 1] = channels;
  // With y {1, 1080, 1920, 1}, roi {8, 4}, size {224, 224} and 3 channels the shape becomes {8,
  // 224, 224, 3}. Axes further left keep y's extents.
  if (r > 3)
    shape[r - 4] = roi.shape[0];
  // The kernel's checks on the output so sized, at the inputs' bounds.
  const ElementType type = fout.type != ElementType::invalid ? fout.type : defaultType;
  // A type already set on fout is kept and defaultType only fills in for an unset one, whereas the
  // sampling and resize helpers take fin's type.
  Tensor sized;
  setOutput(sized, shape, type);
  // The callback carries the operands this helper does not know about, such as uv, the pad value
  // and the mode, to the right kernel check.
  if (LogicalResult refused = kernelChecks(roomView(sized)); refused.failed())
    return refused;
  setOutput(fout, shape, type);
  return LogicalResult::success();
}

} // namespace

LogicalResult RoiResizeNV12Config(Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &roi,
                                  const std::vector<long> &padValue, const std::string &mode, const std::string &,
                                  const std::vector<long> &size) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, y}, {1, uv}, {2, roi}}); refused.failed())
    return refused;
  // uv has no influence on the shape; it is only captured for the kernel check.
  return roiResize(fout, y, roi, size, 3, ElementType::si8, [&](const Tensor &sized) {
    return roi::checkNV12(sized, roomView(y), roomView(uv), roomView(roi), padValue, mode, OperandData::unchecked);
  });
}

LogicalResult RoiResizeYConfig(Tensor &fout, const Tensor &y, const Tensor &roi, const std::vector<long> &padValue,
                               const std::string &mode, const std::string &, const std::vector<long> &size) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, y}, {1, roi}}); refused.failed())
    return refused;
  return roiResize(fout, y, roi, size, 1, ElementType::si8, [&](const Tensor &sized) {
    return roi::checkY(sized, roomView(y), roomView(roi), padValue, mode, OperandData::unchecked);
  });
}

LogicalResult RoiResizeNV12MixedPrecisionConfig(Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &roi,
                                                const long &, const std::vector<long> &padValue,
                                                const std::string &mode, const std::string &,
                                                const std::vector<long> &size) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, y}, {1, uv}, {2, roi}}); refused.failed())
    return refused;
  // Compares ranks only when both tensors are typed and have axes. Otherwise the channel tests
  // below decide, and they refuse a rank-0 tensor.
  if (y.type != ElementType::invalid && uv.type != ElementType::invalid && y.rank > 0 && uv.rank > 0 &&
      y.rank != uv.rank)
    return failure("invalid rank. y and uv tensor should have same rank");
  // A rank-0 tensor has no direction C.
  if (y.rank <= 0 || y.shape[y.rank - 1] != 1)
    return failure("invalid size of direction C. The size of direction C of tensor y should be 1");
  if (uv.rank <= 0 || uv.shape[uv.rank - 1] != 2)
    return failure("invalid size of direction C. The size of direction C of tensor uv should be 2");
  // The channel test above passes for a y of rank 1 or 2 whose last extent is 1, so rank still has
  // to be checked.
  if (y.rank < 3)
    return failure("invalid rank. y rank should be greater than 2.");
  // An untyped y is let through, as its type may not be known yet.
  if (y.type != ElementType::invalid && y.type != ElementType::ui16)
    return failure("invalid ElementType. The ElementType of tensor y should be ui16");
  return roiResize(fout, y, roi, size, 3, ElementType::si16, [&](const Tensor &sized) {
    return roi::checkMixed(sized, roomView(y), roomView(uv), roomView(roi), padValue, mode, OperandData::unchecked);
  });
}

LogicalResult CorrelationConfig(Tensor &fout, const Tensor &fin, const Tensor &other, long kernelSize, long pad,
                                long stride1, long stride2, long maxDisplacement, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, other}}); refused.failed())
    return refused;
  // Axes 0 to 2 are read below as batch, height and width. fin's last extent does not shape the
  // output, whose channel count comes from the displacement grid.
  if (fin.rank != 4)
    return failure("input rank must be 4");
  // Both strides divide.
  if (stride1 <= 0 || stride2 <= 0)
    return failure(fmt::format("strides must be positive, got stride1: {}, stride2: {}", stride1, stride2));
  // The host's values in 64 bits: every step checked.
  using Checked = std::optional<std::int64_t>;
  // An empty operand gives an empty result, so a failure in an early step travels down the chain
  // and is caught by the single test on outH, outW and channels.
  const auto add = [](Checked a, Checked b) { return a && b ? checkedAdd(*a, *b) : std::nullopt; };
  const auto multiply = [](Checked a, Checked b) { return a && b ? checkedMultiply(*a, *b) : std::nullopt; };
  // LONG_MIN is singled out because kernelSize - 1 would overflow before any checked helper could
  // see it.
  const Checked radius = kernelSize == LONG_MIN ? std::nullopt : Checked((kernelSize - 1) / 2);
  const Checked inner = add(checkedSubtract(pad, maxDisplacement), multiply(radius, -1));
  // With kernelSize 3, pad 4 and maxDisplacement 4, radius is 1, inner is 4 - 4 - 1 = -1 and
  // border is -3, so a height of 48 gives outH 45.
  const Checked border = add(multiply(inner, 2), -1);
  const Checked outH = add(fin.shape[1], border);
  const Checked outW = add(fin.shape[2], border);
  // Counts displacements along one axis, zero included: maxDisplacement 4 with stride2 2 gives 2 *
  // 2 + 1 = 5, hence 25 channels for the square grid.
  const Checked D = add(multiply(maxDisplacement / stride2, 2), 1);
  const Checked channels = multiply(D, D);
  if (!outH || !outW || !channels)
    return failure("correlation grid does not fit in 64 bits");
  // Continuing with outH 45, a stride1 of 1 gives height 46, and a stride1 of 2 gives 45 / 2 + 1 =
  // 23 because the division truncates.
  const std::vector<long> shape = {fin.shape[0], *outH / stride1 + 1, *outW / stride1 + 1, *channels};
  // The kernel's checks on the output so sized; a second tensor not
  // described yet is taken as fin's twin.
  Tensor sized;
  setOutput(sized, shape, fin.type);
  const Tensor &second = other.type == ElementType::invalid ? fin : other;
  if (LogicalResult refused = checkCorrelationOperands(roomView(sized), roomView(fin), roomView(second), kernelSize, pad,
                                                       stride1, stride2, maxDisplacement, OperandData::unchecked);
      refused.failed())
    return refused;
  setOutput(fout, shape, fin.type);
  return LogicalResult::success();
}

} // namespace kxtl::native
