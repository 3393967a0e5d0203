#pragma once

#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::qvx {

// The scale and zero-point checks the quantising and dequantising bodies
// share, in their order: equal counts ("Scale and zero point size
// mismatch"); per axis, an axis within fout's rank and one pair per index
// along it ("Scale number must be {} of fout axis {}"); per tensor, one pair
// ("Scale number must be 1 in per tensor mode").
LogicalResult checkQuantParameters(const Tensor &fout, const std::vector<double> &scales,
                                   const std::vector<long> &zeroPoints, bool perAxis, long axis);

// What the loops need beyond that: fout of fin's shape (the shape checks
// let a rank-0 tensor stand beside any other), storage where there are
// elements, and a count the loop's counter holds.
LogicalResult checkQuantOutput(const Tensor &fout, const Tensor &fin, std::int64_t limit);

// outer, count and inner of a shape around axis a.
struct AxisSplit {
  std::int64_t outer = 1;
  std::int64_t count = 1;
  std::int64_t inner = 1;
};
AxisSplit splitAtAxis(ude::ArrayRef<long> shape, long a);

} // namespace kxtl::qvx
