// The entries of the four sampling kernels: the checks they share, the
// contiguous views, the pad tensor and the dispatch of both flags and both
// element types to one compiled instance.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "common/element_types.h"
#include "grid/sample2d.h"
#include "grid/sample_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/half.h"
#include "kxtl/operand_separation.h"
#include "resize/resize.h"

namespace kxtl::native {

namespace {

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

bool ranked(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }

using ImageTypes = ElementTypes<ElementType::f32, ElementType::f16>;
using CoordTypes =
    ElementTypes<ElementType::f32, ElementType::f16, ElementType::si64, ElementType::si32, ElementType::si16>;

bool isListed(ElementType type, auto list) {
  return selectElementType(type, list, [](auto) {});
}

} // namespace

// Everything a call reads, checked before anything is made.
LogicalResult grid::checkSampleOperands(const Tensor &fout, const Tensor &fin, const Tensor &grid, bool borderPadding,
                                        OperandData data) {
  const long rank = fin.rank;
  if (fin.type != ElementType::invalid) {
    if (rank < 1)
      return failure("invalid rank. Fin rank should be > 2");
    if (ranked(grid) && grid.rank != rank)
      return failure("invalid rank. Fin and Grid should have same rank");
    if (ranked(fout) && fout.rank != rank)
      return failure("invalid rank. Fin and Fout should have same rank");
  }
  if (rank < 3)
    return failure("invalid rank. Fin rank should be > 2");
  if (grid.rank < 1 || grid.shape[grid.rank - 1] != 2)
    return failure("invalid grid C value, should be 2");
  // The samplers read all three tensors at fin's rank, whatever their
  // element types: an untyped grid or fout of another rank is refused too.
  if (grid.rank != rank)
    return failure("invalid rank. Fin and Grid should have same rank");
  if (fout.rank != rank)
    return failure("invalid rank. Fin and Fout should have same rank");
  if (!isListed(fout.type, ImageTypes{}))
    return failure(std::string("unknown element type: ") + getElementTypeName(fout.type));
  if (!isListed(grid.type, CoordTypes{}))
    return failure(std::string("unknown element type: ") + getElementTypeName(grid.type));
  if (fin.type != fout.type)
    return failure("invalid element type. Fin and Fout should have same element type");
  for (long d = 0; d < rank - 3; ++d)
    if (fin.shape[d] != fout.shape[d] || grid.shape[d] != fout.shape[d])
      return failure("invalid shape. Fin, Grid and Fout should have same batch dims");
  if (grid.shape[rank - 3] < fout.shape[rank - 3] || grid.shape[rank - 2] < fout.shape[rank - 2])
    return failure("invalid shape. Grid should cover Fout's height and width");
  if (fin.shape[rank - 1] < fout.shape[rank - 1])
    return failure("invalid shape. Fin should have at least Fout's channels");
  if (borderPadding && (fin.shape[rank - 3] < 1 || fin.shape[rank - 2] < 1))
    return failure("invalid shape. Fin should have rows and columns with border padding");
  const std::optional<std::int64_t> outCount = checkedElementCount(fout);
  if (data == OperandData::checked && outCount != 0) {
    const std::optional<std::int64_t> inCount = checkedElementCount(fin);
    if (!outCount || !fout.hasData() || !grid.hasData() || (inCount != 0 && !fin.hasData()))
      return failure("invalid data. Fin, Grid and Fout should hold data");
  }
  return LogicalResult::success();
}

namespace {

// padValue rounded once to the image type, in a fresh tensor of C elements;
// a tensor without storage when none could be had.
template <ElementType T>
Tensor makePadTensor(long channels, double padValue) {
  const long shapeValues[1] = {channels > 0 ? channels : 1};
  const ude::ArrayRef<long> shape(shapeValues, 1);
  if constexpr (T == ElementType::f16)
    return filledTensor<T>(shape, half(padValue)); // directly from double: one rounding
  else
    return filledTensor<T>(shape, static_cast<float>(padValue));
}

struct SampleCall {
  Tensor &fout;
  const Tensor &fin;
  const Tensor &grid;
  double padValue;
};

template <SampleKind K, bool BorderPadding, bool AlignCorners>
LogicalResult dispatchTypes(const SampleCall &call) {
  LogicalResult result = LogicalResult::success();
  selectElementType(call.fout.type, ImageTypes{}, [&](auto image) {
    constexpr ElementType T = decltype(image)::value;
    selectElementType(call.grid.type, CoordTypes{}, [&](auto coord) {
      constexpr ElementType G = decltype(coord)::value;
      const long rank = call.fout.rank;
      const Tensor pad = makePadTensor<T>(call.fout.shape[rank - 1], call.padValue);
      if (!kxtl::storageHasBytes(pad)) {
        result = failure("failed to allocate the pad tensor");
        return;
      }
      const SampleContext context{call.fout, call.fout.shape[rank - 3], call.fout.shape[rank - 2], call.grid,
                                  call.fin.shape[rank - 3],  call.fin.shape[rank - 2],  call.fin, pad};
      sampleBatchLoop<K, BorderPadding, AlignCorners, T, G>(context);
    });
  });
  return result;
}

template <SampleKind K>
LogicalResult sample2dImpl(Tensor &fout, const Tensor &fin, const Tensor &grid, bool borderPadding,
                           bool alignCorners, double padValue) {
  if (LogicalResult checked = grid::checkSampleOperands(fout, fin, grid, borderPadding, OperandData::checked);
      checked.failed())
    return checked;
  // Channels and coordinate pairs are stepped through by element index.
  const Tensor denseFin = toContiguous(fin, -1);
  const Tensor denseGrid = toContiguous(grid, -1);
  const SampleCall call{fout, denseFin, denseGrid, padValue};
  if constexpr (isWarp(K)) {
    (void)alignCorners;
    return borderPadding ? dispatchTypes<K, true, false>(call) : dispatchTypes<K, false, false>(call);
  } else {
    if (borderPadding)
      return alignCorners ? dispatchTypes<K, true, true>(call) : dispatchTypes<K, true, false>(call);
    return alignCorners ? dispatchTypes<K, false, true>(call) : dispatchTypes<K, false, false>(call);
  }
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult gridSample2dBilinearNHWCApart(Tensor &, const Tensor &, const Tensor &, bool, bool, double);

LogicalResult GridSample2dBilinearNHWC(Tensor &fout, const Tensor &fin, const Tensor &grid, bool borderPadding,
                                       bool alignCorners, double padValue) {
  return callBesideOutputs<InputReading::elements>(&gridSample2dBilinearNHWCApart, fout, fin, grid, borderPadding,
                                                   alignCorners, padValue);
}

static LogicalResult gridSample2dBilinearNHWCApart(Tensor &fout, const Tensor &fin, const Tensor &grid,
                                                   bool borderPadding, bool alignCorners, double padValue) {
  return sample2dImpl<SampleKind::GridBilinear>(fout, fin, grid, borderPadding, alignCorners, padValue);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult gridSample2dNearestNHWCApart(Tensor &, const Tensor &, const Tensor &, bool, bool, double);

LogicalResult GridSample2dNearestNHWC(Tensor &fout, const Tensor &fin, const Tensor &grid, bool borderPadding,
                                      bool alignCorners, double padValue) {
  return callBesideOutputs<InputReading::elements>(&gridSample2dNearestNHWCApart, fout, fin, grid, borderPadding,
                                                   alignCorners, padValue);
}

static LogicalResult gridSample2dNearestNHWCApart(Tensor &fout, const Tensor &fin, const Tensor &grid,
                                                  bool borderPadding, bool alignCorners, double padValue) {
  return sample2dImpl<SampleKind::GridNearest>(fout, fin, grid, borderPadding, alignCorners, padValue);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult warp2dBilinearApart(Tensor &, const Tensor &, const Tensor &, bool, double);

LogicalResult Warp2dBilinear(Tensor &fout, const Tensor &fin, const Tensor &move, bool borderPadding, double padValue) {
  return callBesideOutputs<InputReading::elements>(&warp2dBilinearApart, fout, fin, move, borderPadding, padValue);
}

static LogicalResult warp2dBilinearApart(Tensor &fout, const Tensor &fin, const Tensor &move, bool borderPadding,
                                         double padValue) {
  return sample2dImpl<SampleKind::WarpBilinear>(fout, fin, move, borderPadding, false, padValue);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult warp2dNearestApart(Tensor &, const Tensor &, const Tensor &, bool, double);

LogicalResult Warp2dNearest(Tensor &fout, const Tensor &fin, const Tensor &move, bool borderPadding, double padValue) {
  return callBesideOutputs<InputReading::elements>(&warp2dNearestApart, fout, fin, move, borderPadding, padValue);
}

static LogicalResult warp2dNearestApart(Tensor &fout, const Tensor &fin, const Tensor &move, bool borderPadding,
                                        double padValue) {
  return sample2dImpl<SampleKind::WarpNearest>(fout, fin, move, borderPadding, false, padValue);
}

} // namespace kxtl::native
