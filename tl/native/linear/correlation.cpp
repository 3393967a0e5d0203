// Correlation: the checks, the working tensors in f32 or f16 and the row
// loop over the displacement grid.
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/tensor_helpers.h"
#include "eltwise/cast_to.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/eltwise.h"
#include "kxtl/native/linear.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"
#include "kxtl/window_runs.h"
#include "linear/operand_checks.h"

namespace kxtl::native {

namespace {

struct CorrelationGrid {
  long kernelSize;
  long stride1;
  long stride2;
  long radius;       // displacement radius in steps
  long displacements; // per axis
  long outChannels;   // displacements squared
  long windowRadius;
  long base;
  bool isMultiply;
};

// Pixels are channel vectors of consecutive elements; rows and columns go by
// byte strides.
template <typename W>
struct Plane {
  W *data = nullptr;
  long height = 0;
  long width = 0;
  long rowStride = 0;    // in elements
  long columnStride = 0; // in elements
  const W *pixel(long y, long x, const W *outside) const {
    // A plane without elements (no channel) has no data to point into.
    if (y < 0 || y >= height || x < 0 || x >= width || data == nullptr)
      return outside;
    return data + y * rowStride + x * columnStride;
  }
};

template <typename W>
Plane<W> planeOf(const Tensor &view) {
  Plane<W> plane;
  plane.data = view.getMutableData<W>().data();
  plane.height = view.shape[0];
  plane.width = view.shape[1];
  plane.rowStride = view.strides[0] / static_cast<long>(sizeof(W));
  plane.columnStride = view.strides[1] / static_cast<long>(sizeof(W));
  return plane;
}

template <typename W>
void correlationRow(const CorrelationGrid &grid, Tensor &out, const Tensor &in1, const Tensor &in2,
                    const std::vector<long> &p) {
  const long h = p.back();
  const std::vector<long> q(p.begin(), p.end() - 1);
  const Tensor block = out.getSubTensor(p);
  const Plane<W> first = planeOf<W>(in1.getSubTensor(q));
  const Plane<W> second = planeOf<W>(in2.getSubTensor(q));
  const long channels = in1.shape[in1.rank - 1];
  const std::vector<W> zeros(static_cast<std::size_t>(channels), W(0.0f));
  const long outChannels = grid.outChannels;
  const float divisor = static_cast<float>(grid.kernelSize * channels * grid.kernelSize);
  W *outRow = block.getMutableData<W>().data();
  const long pixelStride = block.strides[0] / static_cast<long>(sizeof(W));
  for (long w = 0; w < block.shape[0]; ++w) {
    W *vector = outRow + w * pixelStride;
    const long y1 = h * grid.stride1 + grid.base;
    const long x1 = w * grid.stride1 + grid.base;
    for (long i = 0; i < outChannels; ++i) {
      vector[i] = W(0.0f);
      const long y2 = y1 + (i / grid.displacements - grid.radius) * grid.stride2;
      const long x2 = x1 + (i % grid.displacements - grid.radius) * grid.stride2;
      auto tap = [&](long j, long k) {
        const W *u = first.pixel(y1 + j, x1 + k, zeros.data());
        const W *v = second.pixel(y2 + j, x2 + k, zeros.data());
        for (long c = 0; c < channels; ++c) {
          const float a = static_cast<float>(u[c]);
          const float b = static_cast<float>(v[c]);
          const float term = grid.isMultiply ? a * b : std::fabs(a - b);
          // A half sum is rounded to half after every term.
          vector[i] = W(static_cast<float>(vector[i]) + term);
        }
      };
      // Only the taps where fin1 or fin2 has a pixel are walked, in the
      // window's order: elsewhere both read zeros, whose +0 term leaves the
      // sum (never -0, as it starts at +0) as it is. So a window far larger
      // than the maps costs what the maps hold.
      const long r = grid.windowRadius;
      const OffsetRun rows1 = insideRun(y1, r, first.height), rows2 = insideRun(y2, r, second.height);
      const OffsetRun columns1 = insideRun(x1, r, first.width), columns2 = insideRun(x2, r, second.width);
      forEachInUnion(rows1, rows2, [&](long j) {
        forEachInUnion(rows1.holds(j) ? columns1 : OffsetRun{}, rows2.holds(j) ? columns2 : OffsetRun{},
                       [&](long k) { tap(j, k); });
      });
      vector[i] = W(static_cast<float>(vector[i]) / divisor);
    }
  }
}

bool isWorkingType(ElementType type) { return type == ElementType::f32 || type == ElementType::f16; }

LogicalResult checkCorrelation(const Tensor &fout, const Tensor &fin1, const Tensor &fin2, long outChannels,
                               OperandData data) {
  using LR = LogicalResult;
  if (fout.rank < 1 || fout.shape[fout.rank - 1] != outChannels)
    return LR::failure("fout channel dims miss");
  if (fout.rank < 3 || fin1.rank < 3 || fin2.rank < 3)
    return LR::failure("correlation operands must have rank 3 or more");
  if (fin1.rank != fout.rank || fin2.rank != fout.rank)
    return LR::failure("fout, fin1 and fin2 must have same rank");
  for (long d = 0; d + 3 < fout.rank; ++d)
    if (fin1.shape[d] != fout.shape[d] || fin2.shape[d] != fout.shape[d])
      return LR::failure("fout, fin1 and fin2 must have same batch dims");
  if (fin2.shape[fin2.rank - 1] != fin1.shape[fin1.rank - 1])
    return LR::failure("fin2 channel dims must be same with fin1");
  for (const Tensor *operand : {&fout, &fin1, &fin2})
    if (!isWorkingType(operand->type) && !isCastType(operand->type))
      return LR::failure(std::string("unsupported element type: ") + getElementTypeName(operand->type));
  if (data == OperandData::checked && (lacksStorage(fout) || lacksStorage(fin1) || lacksStorage(fin2)))
    return LR::failure("correlation operands must have storage");
  return LR::success();
}

const char *const gridOverflow = "correlation grid does not fit in 64 bits";

// The grid of the host's values; false when its counts or its first
// position leave 64 bits.
bool makeGrid(CorrelationGrid &grid, long kernelSize, long pad, long maxDisplacement) {
  if (kernelSize == LONG_MIN || (grid.stride2 == -1 && maxDisplacement == LONG_MIN))
    return false;
  grid.radius = grid.stride2 == 0 ? 0 : maxDisplacement / grid.stride2;
  grid.windowRadius = (kernelSize - 1) / 2;
  const std::optional<std::int64_t> twice = checkedMultiply(grid.radius, 2);
  const std::optional<std::int64_t> displacements = twice ? checkedAdd(*twice, 1) : std::nullopt;
  const std::optional<std::int64_t> outChannels =
      displacements ? checkedMultiply(*displacements, *displacements) : std::nullopt;
  const std::optional<std::int64_t> shifted = checkedAdd(maxDisplacement, grid.windowRadius);
  const std::optional<std::int64_t> base = shifted ? checkedSubtract(*shifted, pad) : std::nullopt;
  if (!outChannels || !base)
    return false;
  grid.displacements = *displacements;
  grid.outChannels = *outChannels;
  grid.base = *base;
  return true;
}

// Whether every position the rows reach over pixels 0 to last and the count
// of terms and the divisor of each output element fit in 64 bits. Positions
// are linear in the pixel, the displacement and the window offset, so their
// extremes bound them.
bool rowsFit(const CorrelationGrid &grid, long last, long channels) {
  const std::optional<std::int64_t> span = checkedMultiply(last, grid.stride1);
  const std::optional<std::int64_t> far = span ? checkedAdd(grid.base, *span) : std::nullopt;
  const std::optional<std::int64_t> reach = checkedMultiply(grid.radius, grid.stride2);
  if (!far || !reach || *reach == LONG_MIN || grid.windowRadius == LONG_MIN)
    return false;
  for (long first : {grid.base, *far})
    for (long displacement : {*reach, -*reach})
      for (long offset : {grid.windowRadius, -grid.windowRadius}) {
        const std::optional<std::int64_t> shifted = checkedAdd(first, displacement);
        if (!checkedAdd(first, offset) || !shifted || !checkedAdd(*shifted, offset))
          return false;
      }
  const std::optional<std::int64_t> side = checkedAdd(grid.windowRadius, grid.windowRadius);
  const std::optional<std::int64_t> window = side ? checkedAdd(*side, 1) : std::nullopt;
  const std::optional<std::int64_t> taps = window ? checkedMultiply(*window, *window) : std::nullopt;
  const std::optional<std::int64_t> terms = taps ? checkedMultiply(*taps, channels) : std::nullopt;
  const std::optional<std::int64_t> area = checkedMultiply(grid.kernelSize, grid.kernelSize);
  return terms && area && checkedMultiply(*area, channels);
}

// The input in the working type, with a dense last dimension.
Tensor workingInput(const Tensor &input, ElementType working) {
  if (input.type == working)
    return toInnerContiguous(input);
  Tensor converted = makeTensor(input.getShape(), working);
  Cast(converted, input, false);
  return converted;
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult correlationApart(Tensor &, const Tensor &, const Tensor &, long, long, long, long, long, bool);

LogicalResult Correlation(Tensor &fout, const Tensor &fin1, const Tensor &fin2, long kernelSize, long pad, long stride1,
                          long stride2, long maxDisplacement, bool isMultiply) {
  return callBesideOutputs<InputReading::elements>(&correlationApart, fout, fin1, fin2, kernelSize, pad, stride1,
                                                   stride2, maxDisplacement, isMultiply);
}

LogicalResult checkCorrelationOperands(const Tensor &fout, const Tensor &fin1, const Tensor &fin2, long kernelSize,
                                       long pad, long stride1, long stride2, long maxDisplacement,
                                       OperandData data) {
  CorrelationGrid grid{};
  grid.kernelSize = kernelSize;
  grid.stride1 = stride1;
  grid.stride2 = stride2;
  if (!makeGrid(grid, kernelSize, pad, maxDisplacement))
    return LogicalResult::failure(gridOverflow);
  if (LogicalResult checked = checkCorrelation(fout, fin1, fin2, grid.outChannels, data); !checked.succeeded)
    return checked;
  const std::optional<std::int64_t> outCount = checkedElementCount(fout);
  if (!outCount)
    return tooManyElements("fout");
  const long last = std::max(fout.shape[fout.rank - 3], fout.shape[fout.rank - 2]) - 1;
  if (*outCount > 0 && !rowsFit(grid, last, fin1.shape[fin1.rank - 1]))
    return LogicalResult::failure(gridOverflow);
  return LogicalResult::success();
}

static LogicalResult correlationApart(Tensor &fout, const Tensor &fin1, const Tensor &fin2, long kernelSize, long pad,
                                      long stride1, long stride2, long maxDisplacement, bool isMultiply) {
  if (LogicalResult checked = checkCorrelationOperands(fout, fin1, fin2, kernelSize, pad, stride1, stride2,
                                                       maxDisplacement, OperandData::checked);
      checked.failed())
    return checked;
  CorrelationGrid grid{};
  grid.kernelSize = kernelSize;
  grid.stride1 = stride1;
  grid.stride2 = stride2;
  grid.isMultiply = isMultiply;
  makeGrid(grid, kernelSize, pad, maxDisplacement);

  const ElementType working = isWorkingType(fout.type) ? fout.type : ElementType::f32;
  // Results go to a dense form of fout, filled back (or cast) at the end.
  Tensor out = fout.type == working ? toContiguous(fout) : makeTensor(fout.getShape(), working);
  const Tensor in1 = workingInput(fin1, working);
  const Tensor in2 = workingInput(fin2, working);

  const std::vector<long> leading(out.shape, out.shape + out.rank - 2);
  const std::vector<long> leadingStrides = getStrides(leading, 1);
  // Within fout's count.
  const long rows = checkedElementCount(leading).value_or(0);
  for (long n = 0; n < rows; ++n) {
    const std::vector<long> p = getCoord(n, leading, leadingStrides);
    if (working == ElementType::f32)
      correlationRow<float>(grid, out, in1, in2, p);
    else
      correlationRow<half>(grid, out, in1, in2, p);
  }
  if (fout.type == working)
    fillIfNotSameView(fout, out);
  else
    Cast(fout, out, false);
  return LogicalResult::success();
}

} // namespace kxtl::native
