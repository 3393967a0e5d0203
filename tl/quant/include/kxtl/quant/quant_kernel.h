#pragma once

// The operand checks and the call state that the quantize and dequantize
// entries share.

#include <string>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/quant/quant_common.h"
#include "kxtl/strides.h"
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

} // namespace kxtl::quant
