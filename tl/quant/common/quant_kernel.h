#pragma once

// The operand checks and the call state that the quantize and dequantize
// entries share.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/logical_result.h"
#include "quant_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "kxtl/tensor.h"

namespace kxtl::quant {

// Which way a kernel converts: integers to floats, or floats to integers.
enum class QuantDirection { dequantize, quantize };

// What the checks decide for a call that passes them.
struct QuantCallPlan {
  Scope scope = Scope::perTensor;
  long axis = 0;      // normalised (0 .. rank - 1) for the per-axis scopes
  bool empty = false; // nothing to compute: the call succeeds as it is
};

// Whether a kernel's checks ask for the storage: its config makes the
// others on the fout it sized.
enum class StorageCheck { asked, left };

// The checks of both entries in their order, with the messages of the
// direction; fills plan when they pass. fout is not touched.
LogicalResult checkQuantOperands(QuantDirection direction, const Tensor &fout, const Tensor &fin,
                                 const std::vector<double> &scales, const std::vector<long> &zeroPoints, bool perAxis,
                                 long axis, const std::string &dtype, QuantCallPlan &plan,
                                 StorageCheck storage = StorageCheck::asked);

// Each kernel's checks, in its order: the shared ones, then the element
// types it has loops for (and, for the casts, the rank-0 fout an empty fin
// cannot fill). The kernel and its config both make them.
LogicalResult checkQcastOperands(const Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                 const std::vector<long> &zeros, bool perAxis, long axis, QuantCallPlan &plan,
                                 StorageCheck storage);
LogicalResult checkDcastOperands(const Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                 const std::vector<long> &zeros, bool perAxis, long axis, QuantCallPlan &plan,
                                 StorageCheck storage);
LogicalResult checkQuantizeV2Operands(const Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                      const std::vector<long> &zeros, bool perAxis, long axis,
                                      const std::string &dtype, QuantCallPlan &plan, StorageCheck storage);
LogicalResult checkDequantizeV2Operands(const Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                        const std::vector<long> &zeros, bool perAxis, long axis,
                                        const std::string &dtype, QuantCallPlan &plan, StorageCheck storage);

// The number of scales (and zero points, already of equal count): one per
// tensor, or the length of fout's axis (1 at rank 0), the axis range checked
// first. Gives the scope and the normalised axis of a call that passes.
LogicalResult checkScaleCount(const Tensor &fout, std::size_t count, bool perAxis, long axis, Scope &scope,
                              long &normalisedAxis);

// A config's output: fin's rank and shape, the type, written into fout once
// checks(sized, plan), its kernel's checks, pass on the output so sized
// (over extents not known yet, the kernel's to make once they are). A rank
// no tensor has is refused before fin's shape is read.
template <typename Plan, typename Checks>
LogicalResult configureChecked(Tensor &fout, const Tensor &fin, ElementType type, Checks &&checks) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  Tensor sized = fout;
  sized.rank = fin.rank;
  std::copy(fin.shape, fin.shape + fin.rank, sized.shape);
  sized.type = type;
  Plan plan;
  if (allStaticShapes({fin}))
    if (LogicalResult refused = checks(sized, plan); refused.failed())
      return refused;
  fout.rank = sized.rank;
  std::copy(sized.shape, sized.shape + sized.rank, fout.shape);
  fout.type = type;
  return LogicalResult::success();
}

// "unknown element type: " and the type's name.
LogicalResult unknownElementType(ElementType type);

// The trace point of one call, copied once: another thread may set a new
// one while the call runs.
std::vector<long> readTracePoint();

// Calls f(coord) for every coordinate of the shape, in row-major order
// (once, with an empty coordinate, for an empty shape; never when an extent
// is below 1 or the count passes 64 bits, which no stored tensor's does).
template <class F> void forEachCoord(const std::vector<long> &shape, F &&f) {
  const std::vector<long> strides = getStrides(shape, 1);
  const std::int64_t count = checkedElementCount(shape).value_or(0);
  for (std::int64_t index = 0; index < count; ++index) {
    const std::vector<long> coord = getCoord(index, shape, strides);
    f(ude::ArrayRef<long>(coord));
  }
}

// Calls row(prefix) for every leading coordinate of a tensor of rank 1 or
// more, in row-major order (once, with an empty prefix, for rank 1); none
// when the tensor has no elements, whose rows would hold nothing.
template <class Row> void forEachRow(const Tensor &tensor, Row &&row) {
  if (outerWalkCount(tensor.getShape(), static_cast<std::size_t>(tensor.rank - 1)) == 0)
    return;
  forEachCoord(std::vector<long>(tensor.shape, tensor.shape + tensor.rank - 1), row);
}

// One row of fout at the leading coordinate: element(x, k, i, traced) gives
// the value of element i from its input x, the index k of its scale and
// zero point, and whether the trace point names it (always false unless
// Traced is set). The row is computed in a contiguous copy when it is
// strided and written back after the row.
template <class In, class Out, Scope S, bool Traced, class Element>
void forEachRowElement(Tensor &fout, const Tensor &fin, long axis, ude::ArrayRef<long> prefix,
                       ude::ArrayRef<long> tracePoint, Element &&element) {
  Tensor outRow = toContiguous(fout.getSubTensor(prefix));
  const Tensor inRow = toContiguous(fin.getSubTensor(prefix));
  const auto out = outRow.getMutableData<Out>();
  const auto in = inRow.getData<In>();
  const long n = fout.shape[fout.rank - 1];
  const long rowIndex = S == Scope::outerAxis ? prefix[static_cast<std::size_t>(axis)] : 0;
  for (long i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const auto k = static_cast<std::size_t>(S == Scope::lastAxis ? i : rowIndex);
    bool traced = false;
    if constexpr (Traced)
      traced = matchesTracePoint(tracePoint, prefix, ude::ArrayRef<long>(i));
    out[at] = element(in[at], k, i, traced);
  }
  Tensor destination = fout.getSubTensor(prefix);
  fillIfNotSameView(destination, outRow);
}

// The same with the trace state of the version-2 steps: trace.traced is set
// for each element before it is computed and the traced element's stored
// value is logged after it.
template <class In, class Out, Scope S, bool Traced, class Element>
void computeRow(Tensor &fout, const Tensor &fin, long axis, ude::ArrayRef<long> prefix, QuantStepTrace &trace,
                Element &&element) {
  forEachRowElement<In, Out, S, Traced>(fout, fin, axis, prefix, trace.tracePoint,
                                        [&](In x, std::size_t k, long i, bool traced) {
                                          trace.traced = traced;
                                          const Out value = element(x, k, i);
                                          if constexpr (Traced)
                                            if (traced)
                                              logStepFoutRes(formatCoord(prefix, ude::ArrayRef<long>(i)),
                                                             storedValue(value));
                                          return value;
                                        });
}

} // namespace kxtl::quant
