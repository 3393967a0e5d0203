#pragma once

// What the float unary bodies share: the operand checks, the contiguous
// working views, the flat loop over the working input's elements and the
// write-back into a non-contiguous output.

#include <cstddef>
#include <cstdint>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "lanes.h"
#include "packed_view.h"

namespace kxtl::qvx {

// The shape check, then the element-type rule with the body's float message
// (a format with one placeholder for the offending type's name), then what
// the loop needs of the output (operand_checks.h).
LogicalResult checkFloatUnary(const Tensor &fout, const Tensor &fin, const char *floatMessage);

// The float message naming the type.
LogicalResult refuseFloatType(const char *floatMessage, ElementType type);

// Runs loop(x, y, n) over the n elements of type T of packed working views
// of fin and fout (PackedView), then copies a working output back into
// fout; nothing when fin holds no data (the checks then leave fout without
// data too). fin is apart from fout or fout's very view: every entry
// reaches its body through the rule (callBesideOutputs), Softmax's rows
// through SoftmaxLastDimF32's own test, which leave it so. The working
// views need no separation test of their own: a packed copy is apart from
// everything.
template <typename T, typename Loop> void runPacked(Tensor &fout, const Tensor &fin, Loop &&loop) {
  const PackedView<const Tensor> in(fin);
  const ude::ArrayRef<T> x = in->template getData<T>();
  if (x.empty())
    return;
  const PackedView<Tensor> out(fout);
  loop(x.data(), out->template getMutableData<T>().data(), x.size());
  out.writeBack();
}

// runPacked over f32, loop(x, y, n) with n the checked 32-bit count.
template <typename Loop> LogicalResult runFloatUnary(Tensor &fout, const Tensor &fin, Loop &&loop) {
  runPacked<float>(fout, fin,
                   [&](const float *x, float *y, std::size_t n) { loop(x, y, static_cast<std::int32_t>(n)); });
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
