// The dequantize of a block-quantized matrix product: every element of a
// batch of integer matrices times its column's weight scale and its row's
// input scale.
#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "fuse_dequantize_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/half.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "quant_kernel.h"

namespace kxtl::quant {

namespace {

// A Storage object can exist with a null data pointer, so having storage is not enough: the loops
// index raw pointers taken from it. hasData is asked first, before storage is dereferenced.
bool holdsElements(const Tensor &tensor) { return tensor.hasData() && tensor.storage->data != nullptr; }

// A scale seen with fin's rank and batch dimensions: batch dimensions it
// lacks, or holds once, repeat its position 0.
Tensor scaleView(const Tensor &scale, const Tensor &fin) {
  // The result has fin's rank, so one batch prefix of fin addresses fin, fout and both scales
  // alike. With fin [4, 3, 5, 6] and a scale [6, 1], missing is 2 and the view becomes [4, 3, 6,
  // 1] with strides 0, 0 and the scale's own two.
  const long rank = fin.rank;
  const long missing = rank - scale.rank;
  Tensor view = scale;
  view.rank = rank;
  for (long d = rank - 1; d >= 0; --d) {
    const long own = d - missing;
    const bool batch = d < rank - 2;
    // own < 0 must be tested first, as it guards the index into scale.shape. Only batch dimensions
    // are repeated; the last two keep the scale's extents, which differ from fin's by design.
    // Stride 0 makes every batch index land on position 0. An extent that is neither 1 nor fin's
    // would be repeated as well, so batchBroadcasts has to have passed before.
    if (batch && (own < 0 || scale.shape[own] != fin.shape[d])) {
      view.shape[d] = fin.shape[d];
      view.strides[d] = 0;
    } else {
      view.shape[d] = scale.shape[own];
      view.strides[d] = scale.strides[own];
    }
  }
  return view;
}

// Whether every batch extent of the scale is 1 or fin's at its place.
bool batchBroadcasts(const Tensor &scale, const Tensor &fin) {
  // Dimensions are aligned from the right: for fin [4, 3, 5, 6], a scale [1, 3, 5, 1] passes and
  // [2, 3, 5, 1] does not. A scale of rank 2 has no batch dimensions, so the loop does not run and
  // it passes. The scale's rank must not exceed fin's, or the index into fin.shape would go below
  // 0.
  const long missing = fin.rank - scale.rank;
  for (long own = 0; own < scale.rank - 2; ++own)
    if (scale.shape[own] != 1 && scale.shape[own] != fin.shape[own + missing])
      return false;
  return true;
}

// Works through the batch one matrix at a time. Both scales must already be views from scaleView,
// since they are addressed with fin's batch prefix.
template <class In, class Out, bool Traced>
void dequantizeMatrices(Tensor &fout, const Tensor &fin, const Tensor &inputScale, const Tensor &weightScale,
                        ude::ArrayRef<long> tracePoint) {
  const long rank = fout.rank;
  const long rows = fin.shape[rank - 2];
  const long columns = fin.shape[rank - 1];
  forEachCoord(std::vector<long>(fout.shape, fout.shape + rank - 2), [&](ude::ArrayRef<long> prefix) {
    // Each matrix is made contiguous so that plain pointer indexing below is valid whatever the
    // strides of the operands. The row scales are then `rows` values in sequence, the column
    // scales `columns` values.
    const Tensor in = toContiguous(fin.getSubTensor(prefix));
    const Tensor rowScales = toContiguous(inputScale.getSubTensor(prefix));
    const Tensor columnScales = toContiguous(weightScale.getSubTensor(prefix));
    Tensor out = toContiguous(fout.getSubTensor(prefix));
    const In *x = in.getData<In>().data();
    const Out *s = rowScales.getData<Out>().data();
    const Out *w = columnScales.getData<Out>().data();
    Out *y = out.getMutableData<Out>().data();
    for (long m = 0; m < rows; ++m)
      for (long n = 0; n < columns; ++n) {
        // Row-major position within one matrix: with 3 columns, m = 1 and n = 2 give 5.
        const long at = m * columns + n;
        // A float holds integers exactly up to 2^24; in a type that reaches further, 16777217
        // becomes 16777216 when rounding to nearest.
        const float value = static_cast<float>(x[at]);
        // The two scales are multiplied first and the element last; another order could round
        // differently. For w = 0.5, s = 0.25 and x = 8 the product is 0.125 and the result 1. With
        // half scales this product is exact, as two 11-bit significands need at most 22 of a
        // float's 24 bits.
        const float product = static_cast<float>(w[n]) * static_cast<float>(s[m]);
        const float result = product * value;
        // The arithmetic stays in float for both output types, and a half result is narrowed only
        // here, once.
        if constexpr (std::is_same_v<Out, half>)
          y[at] = half(result);
        else
          y[at] = result;
        // Traced is a template parameter so that an untraced run carries no comparison per
        // element.
        if constexpr (Traced) {
          const std::array<long, 2> element = {m, n};
          if (matchesTracePoint(tracePoint, prefix, ude::ArrayRef<long>(element.data(), 2))) {
            const std::string text = formatCoordOfIndex(prefix, ude::ArrayRef<long>(m), ude::ArrayRef<long>(n));
            // The output is read back from y, so a half is logged as stored, after narrowing. The
            // factors are printed as element, row scale, column scale, which is not the order they
            // are multiplied in.
            spdlog::info("fuse dynamic dequantize fout{} {} = fin{} {} * {} * {}", text, static_cast<float>(y[at]),
                         text, static_cast<long>(x[at]), static_cast<float>(s[m]), static_cast<float>(w[n]));
          }
        }
      }
    // When out is a packed copy rather than a view of fout, the results reach fout only through
    // this fill, so it must follow the loops for each matrix.
    Tensor destination = fout.getSubTensor(prefix);
    fillIfNotSameView(destination, out);
  });
}

template <class In, class Out>
void dequantizeLoop(Tensor &fout, const Tensor &fin, const Tensor &inputScale, const Tensor &weightScale) {
  // The trace point is read once per call, and whether it is empty picks the instantiation.
  const std::vector<long> tracePoint = readTracePoint();
  if (tracePoint.empty())
    dequantizeMatrices<In, Out, false>(fout, fin, inputScale, weightScale, tracePoint);
  else
    dequantizeMatrices<In, Out, true>(fout, fin, inputScale, weightScale, tracePoint);
}

} // namespace

// The dequantize over inputs apart from fout: a row's scale is read again
// for every column, after earlier elements of fout have been written.
static LogicalResult fuseDynamicDequantizeApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, ElementType);

// Makes no checks of its own; they are in fuseDynamicDequantizeApart, which is run through
// callBesideOutputs.
LogicalResult FuseDynamicDequantize(Tensor &fout, const Tensor &fin, const Tensor &inputScale,
                                    const Tensor &weightScale, ElementType specifiedType) {
  return callBesideOutputs<InputReading::elements>(&fuseDynamicDequantizeApart, fout, fin, inputScale, weightScale,
                                                   specifiedType);
}

// Judges types, ranks and extents without looking at storage, so it can be asked about tensors
// that have no data yet. The first failing check decides the message, and several checks guard the
// indexing of later ones, so their order matters.
LogicalResult checkFuseDynamicDequantizeOperands(const Tensor &fout, const Tensor &fin, const Tensor &inputScale,
                                                const Tensor &weightScale, ElementType specifiedType) {
  if (fin.type == ElementType::invalid)
    return LogicalResult::failure("Invalid input");
  if (inputScale.type == ElementType::invalid)
    return LogicalResult::failure("Invalid inputScale");
  if (weightScale.type == ElementType::invalid)
    return LogicalResult::failure("Invalid weightScale");
  if (!isIntegerType(fin.type))
    return LogicalResult::failure("fin must be integral");
  if (!isFloatType(inputScale.type))
    return LogicalResult::failure(
        fmt::format("input scale must be floating-point, got {}", getElementTypeName(inputScale.type)));
  if (!isFloatType(weightScale.type))
    return LogicalResult::failure(
        fmt::format("weight scale must be floating-point, got {}", getElementTypeName(weightScale.type)));
  const long rank = fin.rank;
  // Everything below indexes rank - 2, which needs at least a matrix.
  if (rank < 2)
    return LogicalResult::failure("input scale rank must greater equal 2");
  // Equal ranks must be settled before inputScale.shape is indexed with fin's rank.
  if (inputScale.rank != rank)
    return LogicalResult::failure("input and scale rank must be same");
  if (inputScale.shape[rank - 1] != 1)
    return LogicalResult::failure("input scale last dim must be 1");
  // The rank test keeps a scalar from being indexed at -1. A weight scale [1] passes here and is
  // refused by the rank check further down.
  if (weightScale.rank == 0 || weightScale.shape[weightScale.rank - 1] != 1)
    return LogicalResult::failure("weight scale last dim must be 1");
  if (!isFloatType(fout.type))
    return LogicalResult::failure("fout must be floating-point");
  // A scalar fout cannot hold a batch of matrices.
  if (!getCommonShape(fin, fout) || fout.rank == 0)
    return LogicalResult::failure(fmt::format("input and output must have same shape, input shape {}, output shape {}",
                                              formatDims(fin.getShape()), formatDims(fout.getShape())));
  if (fout.type != specifiedType)
    return LogicalResult::failure(std::string("output dtype not match specified dtype, output type: ") +
                                  getElementTypeName(fout.type) +
                                  ", specified type: " + getElementTypeName(specifiedType));
  // The scales are read as values of fout's type, and M and N of them per
  // matrix.
  if (inputScale.type != fout.type)
    return LogicalResult::failure(fmt::format("input scale dtype must be fout's {}, got {}",
                                              getElementTypeName(fout.type), getElementTypeName(inputScale.type)));
  if (weightScale.type != fout.type)
    return LogicalResult::failure(fmt::format("weight scale dtype must be fout's {}, got {}",
                                              getElementTypeName(fout.type), getElementTypeName(weightScale.type)));
  // A weight scale may leave out the batch altogether, unlike the input scale. For fin [4, 5, 6]
  // it may be [6, 1], [1, 6, 1] or [4, 6, 1], while the input scale must be [1, 5, 1] or [4, 5,
  // 1].
  if (weightScale.rank != 2 && weightScale.rank != rank)
    return LogicalResult::failure(fmt::format("weight scale rank must be 2 or {}", rank));
  const long rows = fin.shape[rank - 2];
  const long columns = fin.shape[rank - 1];
  if (inputScale.shape[rank - 2] != rows)
    return LogicalResult::failure(
        fmt::format("input scale must hold {} rows, input scale shape {}", rows, formatDims(inputScale.getShape())));
  if (weightScale.shape[weightScale.rank - 2] != columns)
    return LogicalResult::failure(fmt::format("weight scale must hold {} columns, weight scale shape {}", columns,
                                              formatDims(weightScale.getShape())));
  if (!batchBroadcasts(inputScale, fin))
    return LogicalResult::failure(fmt::format("input scale batch dims must be 1 or fin's, input shape {}, scale shape {}",
                                              formatDims(fin.getShape()), formatDims(inputScale.getShape())));
  if (!batchBroadcasts(weightScale, fin))
    return LogicalResult::failure(
        fmt::format("weight scale batch dims must be 1 or fin's, input shape {}, scale shape {}",
                    formatDims(fin.getShape()), formatDims(weightScale.getShape())));
  // Being integral or floating-point is not enough: the kernel dispatches over these two lists, so
  // a type outside them is refused here.
  if (!isListed(QuantIntTypes{}, fin.type))
    return unknownElementType(fin.type);
  if (!isListed(QuantFloatTypes{}, fout.type))
    return unknownElementType(fout.type);
  // fout and the scales share fin's extents or are 1 there: an extent below
  // 0 is a shape still unknown, whose success would write nothing.
  if (std::optional<std::string> negative = negativeExtentText(fin, "fin"))
    return LogicalResult::failure(*negative);
  return LogicalResult::success();
}

static LogicalResult fuseDynamicDequantizeApart(Tensor &fout, const Tensor &fin, const Tensor &inputScale,
                                                const Tensor &weightScale, ElementType specifiedType) {
  if (LogicalResult checked = checkFuseDynamicDequantizeOperands(fout, fin, inputScale, weightScale, specifiedType);
      checked.failed())
    return checked;
  // Negative extents were refused above, so this finds an extent of 0, as in fin [0, 5, 6]. Such a
  // call succeeds before storage is asked for, since empty tensors need none.
  if (findNonPositiveDim(fin.getShape()) != fin.getShape().end())
    return LogicalResult::success();
  if (!holdsElements(fin) || !holdsElements(fout) || !holdsElements(inputScale) || !holdsElements(weightScale))
    return LogicalResult::failure("fin, fout and scales must have storage");
  // Safe to build only after the checks: they leave each scale batch extent either fin's or 1, the
  // two cases scaleView tells apart.
  const Tensor weightView = scaleView(weightScale, fin);
  const Tensor inputView = scaleView(inputScale, fin);
  // The lambda arguments serve only to carry the element types into decltype; their values are not
  // used.
  dispatchType(QuantIntTypes{}, fin.type, [&](auto in) {
    dispatchType(QuantFloatTypes{}, fout.type, [&](auto out) {
      dequantizeLoop<decltype(in), decltype(out)>(fout, fin, inputView, weightView);
    });
  });
  return LogicalResult::success();
}

} // namespace kxtl::quant
