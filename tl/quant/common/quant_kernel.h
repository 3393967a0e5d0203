#pragma once

// The operand checks and the call state that the quantize and dequantize
// entries share.

#include <string>
#include <vector>

#include "kxtl/logical_result.h"
#include "quant_common.h"
#include "kxtl/contiguous.h"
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

// The checks of both entries in their order, with the messages of the
// direction; fills plan when they pass. fout is not touched.
LogicalResult checkQuantOperands(QuantDirection direction, const Tensor &fout, const Tensor &fin,
                                 const std::vector<double> &scales, const std::vector<long> &zeroPoints, bool perAxis,
                                 long axis, const std::string &dtype, QuantCallPlan &plan);

// "unknown element type: " and the type's name.
LogicalResult unknownElementType(ElementType type);

// The trace point of one call, copied once: another thread may set a new
// one while the call runs.
std::vector<long> readTracePoint();

// Calls row(prefix) for every leading coordinate of a tensor of rank 1 or
// more, in row-major order (once, with an empty prefix, for rank 1).
template <class Row> void forEachRow(const Tensor &tensor, Row &&row) {
  const std::vector<long> lead(tensor.shape, tensor.shape + tensor.rank - 1);
  const std::vector<long> strides = getStrides(lead, 1);
  long rows = 1;
  for (long size : lead)
    rows *= size;
  for (long r = 0; r < rows; ++r) {
    const std::vector<long> prefix = getCoord(r, lead, strides);
    row(ude::ArrayRef<long>(prefix));
  }
}

// One row of fout at the leading coordinate: element(x, k, i) gives the
// value of element i from its input x and the index k of its scale and
// zero point. The row is computed in a contiguous copy when it is strided
// and written back after the row. With Traced set, trace.traced is set for
// each element before it is computed and the traced element's stored value
// is logged after it.
template <class In, class Out, Scope S, bool Traced, class Element>
void computeRow(Tensor &fout, const Tensor &fin, long axis, ude::ArrayRef<long> prefix, QuantStepTrace &trace,
                Element &&element) {
  Tensor outRow = toContiguous(fout.getSubTensor(prefix));
  const Tensor inRow = toContiguous(fin.getSubTensor(prefix));
  const auto out = outRow.getMutableData<Out>();
  const auto in = inRow.getData<In>();
  const long n = fout.shape[fout.rank - 1];
  const long rowIndex = S == Scope::outerAxis ? prefix[static_cast<std::size_t>(axis)] : 0;
  for (long i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const auto k = static_cast<std::size_t>(S == Scope::lastAxis ? i : rowIndex);
    if constexpr (Traced)
      trace.traced = matchesTracePoint(trace.tracePoint, prefix, ude::ArrayRef<long>(i));
    out[at] = element(in[at], k, i);
    if constexpr (Traced)
      if (trace.traced)
        logStepFoutRes(formatCoord(prefix, ude::ArrayRef<long>(i)), storedValue(out[at]));
  }
  Tensor destination = fout.getSubTensor(prefix);
  fillIfNotSameView(destination, outRow);
}

} // namespace kxtl::quant
