/*
 * Validates, shapes and runs a resize of images whose last three dimensions are rows, columns and
 * channels. Resize2dConfig derives the output shape from fin and the wanted size, and Resize2d
 * computes the elements; both go through checkResize2d, which tests the data only for the latter.
 * After the checks, resize2dApart packs fin's channels, turns offsets and steps into f32 bit
 * patterns and gathers everything in a Resize2dParams. Interpolation, border and fout's type then
 * select a driver from the table, and that driver selects the element body by fin's type.
 */
#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m30vpu/resize.h"
#include "common/binary_checks.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/repeated_elements.h"
#include "resize_driver.h"

namespace kxtl::m30vpu {

namespace {

using Driver = LogicalResult (*)(ElementType, const Resize2dParams &);

// The same three types appear in the driver table for fout and in the switch of resize2dDriver for
// fin, so a new type has to be added in all three places.
bool isResizeType(ElementType type) {
  return type == ElementType::si16 || type == ElementType::ui16 || type == ElementType::f16;
}

// The driver of an interpolation and border by fout's type, from the table
// of drivers.
template <ResizeInterpolation Interpolation, ResizeBorder Border>
Driver driverFor(ElementType foutType) {
// Each table row becomes one if. The template arguments rule out the rows of other interpolations
// and borders, which leaves three rows to be told apart by foutType at run time.
#define KXTL_M30VPU_RESIZE_DRIVER_ROW(interpolation, border, tout)                                                     \
  if (Interpolation == ResizeInterpolation::interpolation && Border == ResizeBorder::border &&                         \
      foutType == ResizeElementTraits<tout>::type)                                                                     \
    return &resize2dDriver<ResizeInterpolation::interpolation, ResizeBorder::border, tout>;
  KXTL_M30VPU_RESIZE_DRIVERS(KXTL_M30VPU_RESIZE_DRIVER_ROW)
#undef KXTL_M30VPU_RESIZE_DRIVER_ROW
  return nullptr;
}

template <ResizeInterpolation Interpolation>
LogicalResult runResize(const Resize2dParams &params) {
  const ElementType foutType = params.fout.type;
  const Driver driver = params.clampToEdge ? driverFor<Interpolation, ResizeBorder::clamp>(foutType)
                                           : driverFor<Interpolation, ResizeBorder::pad>(foutType);
  // On the way through Resize2d, checkResize2d has already refused such types; the test keeps a
  // null driver from being called when params come from elsewhere.
  if (driver == nullptr)
    return unknownElementType(foutType);
  return driver(params.fin.type, params);
}

} // namespace

namespace {

// The kernel's checks of its operands and attributes, in order; the data's
// when asked. interpolation is the mode's once they pass.
LogicalResult checkResize2d(const Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                            const std::vector<double> &step, const std::string &mode, bool clampToEdge,
                            native::OperandData data, ResizeInterpolation &interpolation) {
  // The lengths are settled first because resize2dApart reads entries 0 and 1 of both vectors
  // unconditionally.
  if (offset.size() != 2)
    return LogicalResult::failure("invalid offset info. Should contain 2 elements: startH and startW");
  if (step.size() != 2)
    return LogicalResult::failure("invalid step info. Should contain 2 elements: stepH and stepW");
  const bool finTyped = fin.type != ElementType::invalid;
  const bool foutTyped = fout.type != ElementType::invalid;
  const std::int64_t rank = fin.rank;
  // Shapes are compared only when both operands have a type and a rank of at least 1. An extent of
  // -1 in fout matches anything. The batch loop stops before the last three dimensions: rank 5
  // compares dimensions 0 and 1, rank 3 none.
  if (finTyped && rank >= 1 && foutTyped && fout.rank >= 1) {
    if (rank != fout.rank)
      return LogicalResult::failure("invalid rank. Fin and Fout should have same rank");
    if (fout.shape[rank - 1] != -1 && fout.shape[rank - 1] != fin.shape[rank - 1])
      return LogicalResult::failure("invalid tensor shape. The C dims of pad, fin and fout must be same");
    // Every leading dimension selects an image of fin, not only the one
    // next to the rows.
    for (std::int64_t i = 0; i + 3 < rank; ++i)
      if (fout.shape[i] != -1 && fout.shape[i] != fin.shape[i])
        return LogicalResult::failure("invalid batch. Fin and Fout should have same batch");
  }
  // The rows, the columns and a coordinate's last two entries must exist.
  if ((finTyped && rank <= 2) || (foutTyped && fout.rank <= 2))
    return LogicalResult::failure(fmt::format("fin rank should be larger than {}", 2));
  if (mode == "nearest")
    interpolation = ResizeInterpolation::nearest;
  else if (mode == "bilinear")
    interpolation = ResizeInterpolation::bilinear;
  else
    return LogicalResult::failure("Unexpected value");
  // These tests also refuse an operand without a type, which the rank test above lets through. So
  // the reads of fin.shape[rank - 3] and [rank - 2] below are reached only with a rank of 3 or
  // more.
  if (!isResizeType(fout.type))
    return unknownElementType(fout.type);
  if (!isResizeType(fin.type))
    return unknownElementType(fin.type);
  const std::int64_t inHeight = fin.shape[rank - 3];
  const std::int64_t inWidth = fin.shape[rank - 2];
  // Clamping into an empty image has no row or column to read.
  if (clampToEdge && (inHeight < 1 || inWidth < 1))
    return LogicalResult::failure(
        fmt::format("invalid tensor shape. Fin height {} and width {} must be positive to clamp to edge", inHeight,
                    inWidth));
  // fin is read only where its every dimension is at least 1 (else each
  // corner is padding or no position is visited).
  if (data == native::OperandData::checked && hasOutputElements(fout) &&
      (!fout.hasData() || (!hasEmptyDimension(fin) && !fin.hasData())))
    return LogicalResult::failure("invalid tensor. Fin and Fout should hold data");
  return LogicalResult::success();
}

} // namespace

// The bilinear half of the kernel.
LogicalResult resize2dBilinear(const Resize2dParams &params) {
  return runResize<ResizeInterpolation::bilinear>(params);
}

LogicalResult Resize2dConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                             const std::vector<double> &step, const std::string &mode, bool clampToEdge, std::int64_t,
                             const std::vector<long> &size, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  const std::int64_t rank = fin.rank;
  // Has to come before the writes to sized.shape[rank - 3], although checkResize2d tests the rank
  // again.
  if (rank <= 2)
    return LogicalResult::failure(fmt::format("fin rank should be larger than {}", 2));
  if (size.size() != 2)
    return LogicalResult::failure("size should contain 2 elements");
  for (long extent : size)
    if (extent < 1)
      return LogicalResult::failure(fmt::format("size should be positive, but got {}", extent));
  // Everything but rows and columns comes from fin: {2, 32, 48, 3} with size {64, 96} gives {2,
  // 64, 96, 3} in fin's type. fout itself is set only once the checks pass.
  Tensor sized;
  sized.rank = rank;
  for (std::int64_t i = 0; i < rank; ++i)
    sized.shape[i] = fin.shape[i];
  sized.shape[rank - 3] = size[0];
  sized.shape[rank - 2] = size[1];
  sized.type = fin.type;
  // The kernel's checks on the output so sized, extents not known yet at
  // their bounds.
  ResizeInterpolation interpolation{};
  if (LogicalResult refused = checkResize2d(roomView(sized), roomView(fin), offset, step, mode, clampToEdge,
                                            native::OperandData::unchecked, interpolation);
      refused.failed())
    return refused;
  native::setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult resize2dApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<double> &,
                                   const std::string &, bool, std::int64_t, const std::vector<long> &, bool);

// The arguments reach resize2dApart in the same order. The size list is not read there, as fout
// already has its shape.
LogicalResult Resize2d(Tensor &p0, const Tensor &p1, const std::vector<double> &p2, const std::vector<double> &p3,
                       const std::string &p4, bool p5, std::int64_t p6, const std::vector<long> &p7, bool p8) {
  return callBesideOutputs<InputReading::elements>(&resize2dApart, p0, p1, p2, p3, p4, p5, p6, p7, p8);
}

static LogicalResult resize2dApart(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                   const std::vector<double> &step, const std::string &mode, bool clampToEdge,
                                   std::int64_t padValue, const std::vector<long> &, bool flushSubnormalOutput) {
  ResizeInterpolation interpolation{};
  if (LogicalResult refused =
          checkResize2d(fout, fin, offset, step, mode, clampToEdge, native::OperandData::checked, interpolation);
      refused.failed())
    return refused;
  const std::int64_t rank = fin.rank;
  const std::int64_t inHeight = fin.shape[rank - 3];
  const std::int64_t inWidth = fin.shape[rank - 2];
  // Positions are written one after another, so an element reached from two of them would keep
  // only the later result.
  if (reachesAnElementTwice(fout))
    return LogicalResult::failure("invalid tensor. Fout should not reach one element from two positions");

  // The bodies read a pixel's channels as one packed span.
  const Tensor prepared = toInnerContiguous(fin);
  // Offsets and steps arrive as double and are rounded to f32 here, before any coordinate is
  // computed; a step of 0.1 goes on as the nearest f32, not as the double.
  const std::uint32_t startH = softFloatCanonF32(static_cast<float>(offset[0]));
  const std::uint32_t startW = softFloatCanonF32(static_cast<float>(offset[1]));
  const std::uint32_t stepH = softFloatCanonF32(static_cast<float>(step[0]));
  const std::uint32_t stepW = softFloatCanonF32(static_cast<float>(step[1]));
  const std::uint32_t roundThreshold = softFloatCanonF32(0.5f);
  const auto interpolationCode = static_cast<std::int32_t>(interpolation);
  // The fields are filled by position, with each start followed by its step, unlike the order of
  // the variables above. All four are 32-bit patterns, so swapping two would still compile and
  // would mix up rows and columns or offset and step.
  const Resize2dParams params{fout,           padValue, startH,   stepH,    startW,   stepW,   interpolationCode,
                              roundThreshold, clampToEdge, inHeight, inWidth, prepared, flushSubnormalOutput};
  if (interpolation == ResizeInterpolation::bilinear)
    return resize2dBilinear(params);
  return runResize<ResizeInterpolation::nearest>(params);
}

} // namespace kxtl::m30vpu
