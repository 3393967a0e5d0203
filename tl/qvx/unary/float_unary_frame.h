#pragma once

// What the float unary bodies share: the operand checks, the contiguous
// working views, the flat loop over the working input's elements and the
// write-back into a non-contiguous output.

#include <cstddef>
#include <cstdint>

#include "kxtl/contiguous.h"
#include "kxtl/element_copy.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "lanes.h"

namespace kxtl::qvx {

// The shape check, then the element-type rule with the body's float message
// (a format with one placeholder for the offending type's name), then what
// the loop needs of the output (operand_checks.h).
LogicalResult checkFloatUnary(const Tensor &fout, const Tensor &fin, const char *floatMessage);

// The float message naming the type.
LogicalResult refuseFloatType(const char *floatMessage, ElementType type);

// Runs loop(x, y, n) over the n f32 elements of contiguous working views of
// fin and fout (the views themselves when already contiguous or empty; the
// input a copy where it meets the output without being its view), then
// copies a working output back into fout. n fits the checked 32-bit count;
// the loop runs only when fin holds data.
template <typename Loop> LogicalResult runFloatUnary(Tensor &fout, const Tensor &fin, Loop &&loop) {
  Tensor workingOut = toContiguous(fout);
  Tensor workingIn = toContiguous(fin);
  separateFromOutput(workingIn, workingOut);
  if (workingIn.hasData()) {
    const auto x = workingIn.getData<float>();
    const auto y = workingOut.getMutableData<float>();
    loop(x.data(), y.data(), static_cast<std::int32_t>(x.size()));
  }
  fillIfNotSameView(fout, workingOut);
  return LogicalResult::success();
}

// Applies lane to the first Step * floor(n / Step) elements and tail to the
// rest, one at a time; returns nothing. Lanes are independent, so the
// blocks are vectors the compiler may keep in registers (mapBlocks).
template <int Step, typename Lane, typename Tail>
void mapLanes(const float *x, float *y, std::int32_t n, Lane &&lane, Tail &&tail) {
  std::int32_t i = mapBlocks<Step>(x, y, n, lane);
  for (; i < n; ++i)
    y[i] = tail(x[i]);
}

} // namespace kxtl::qvx
